// SPDX-License-Identifier: MIT
#include "CallStatus.h"

#include <OLVANE.h>

namespace dio {

namespace {

struct NamedStatus {
    uint32_t code;
    std::string_view name;
};

constexpr NamedStatus kStatusNames[] = {
    {OLVANE_OK, "success"},
    {OLVANE_ERROR_NO_BENCH, "no bench"},
    {OLVANE_ERROR_BAD_INDEX, "bad index"},
    {OLVANE_ERROR_NO_DEVICE, "no device"},
    {OLVANE_ERROR_NO_UNIQUE_DEVICE, "no unique device"},
    {OLVANE_ERROR_NULL_POINTER, "null pointer"},
    {OLVANE_ERROR_BAD_LINE, "bad line"},
    {OLVANE_ERROR_BAD_MASK, "bad mask"},
};

} // namespace

std::string_view statusName(uint32_t status) {
    for (const NamedStatus &named : kStatusNames) {
        if (named.code == status) {
            return named.name;
        }
    }
    return "unknown status";
}

std::string failureMessage(std::string_view function, int32_t deviceIndex, uint32_t status) {
    return std::string(function) + " on " + std::to_string(deviceIndex) + ": " +
           std::string(statusName(status)) + " (" + std::to_string(status) + ")";
}

void requireSuccess(std::string_view function, int32_t deviceIndex, uint32_t status) {
    if (status != OLVANE_OK) {
        throw CallFailure(failureMessage(function, deviceIndex, status));
    }
}

} // namespace dio
