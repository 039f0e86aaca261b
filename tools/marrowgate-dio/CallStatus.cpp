// SPDX-License-Identifier: MIT
#include "CallStatus.h"

#include <DeviceError.h>
#include <OLVANE.h>

namespace dio {

// The name comes first and the number follows in parentheses; failureMessage() ends with this same
// text, so a status shown alone and one inside a full failure read alike.
std::string statusText(uint32_t status) {
    return std::string(OLVANE_StatusName(status)) + " (" + std::to_string(status) + ")";
}

std::string failureMessage(std::string_view function, int32_t deviceIndex, uint32_t status) {
    return std::string(function) + " on " + std::to_string(deviceIndex) + ": " + statusText(status);
}

// Returning at all means the call succeeded, so a caller may then use what it wrote.
void requireSuccess(std::string_view function, int32_t deviceIndex, uint32_t status) {
    if (status != OLVANE_OK) {
        throw cli::DeviceError(failureMessage(function, deviceIndex, status));
    }
}

} // namespace dio
