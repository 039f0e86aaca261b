// SPDX-License-Identifier: MIT
#include "ArgumentValues.h"

#include "BenchLayout.h"
#include "BoardNames.h"

#include <string>

namespace olvanectl {

namespace {

using cli::parseUnsigned;

// "A0, B0, C0, A1, B1, C1".
std::string portNameList() {
    std::string list;
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        // The left operand is a plain char pointer, so the right one has to be a std::string for +
        // to join the two.
        list += (port == 0 ? "" : ", ") + std::string(board::portName(port));
    }
    return list;
}

} // namespace

std::size_t parseSlotIndex(const std::string &word) {
    auto value = parseUnsigned(word);
    // The bound is checked on the parsed value, before the cast, so a number too large for
    // std::size_t cannot wrap into a valid slot.
    if (!value || *value >= OLVANE_DEVICE_COUNT) {
        throw UsageError("bad index '" + word + "': expected 0 to " +
                         std::to_string(OLVANE_DEVICE_COUNT - 1));
    }
    return static_cast<std::size_t>(*value);
}

std::size_t parseLine(const std::string &word) {
    if (auto line = board::parseLine(word)) {
        return *line;
    }
    auto value = parseUnsigned(word); // also hexadecimal, as every number olvanectl takes
    if (!value || *value >= OLVANE_LINE_COUNT) {
        throw UsageError("bad line '" + word + "': expected 0 to " +
                         std::to_string(OLVANE_LINE_COUNT - 1) + " or a name such as A1.2");
    }
    return static_cast<std::size_t>(*value);
}

std::size_t parsePort(const std::string &word) {
    if (auto port = board::parsePort(word)) {
        return *port;
    }
    auto value = parseUnsigned(word);
    if (!value || *value >= OLVANE_PORT_COUNT) {
        throw UsageError("bad port '" + word + "': expected 0 to " +
                         std::to_string(OLVANE_PORT_COUNT - 1) + " or " + portNameList());
    }
    return static_cast<std::size_t>(*value);
}

uint32_t parseProductId(const std::string &word) {
    auto value = parseUnsigned(word);
    // The limit is the largest value uint32_t holds; without it the cast below would turn
    // 0x100000000 into 0.
    if (!value || *value > 0xFFFFFFFFu) {
        throw UsageError("bad product id '" + word + "': expected 0 to 0xffffffff");
    }
    return static_cast<uint32_t>(*value);
}

double parsePositive(const std::string &what, const std::string &word, double maximum) {
    // The same maximum goes into the check and the message, so the two agree; what serves the
    // message alone.
    const auto value = cli::parsePositiveNumber(word, maximum);
    if (!value) {
        throw UsageError("bad " + what + " '" + word + "': expected a number above 0, at most " +
                         cli::numberText(maximum));
    }
    return *value;
}

} // namespace olvanectl
