// SPDX-License-Identifier: MIT
#include "BoardLevels.h"

namespace board {

// Converts between six port bytes and one 64-bit word, with byte p in bits 8p to 8p+7, and spells
// a byte in binary.
uint64_t linesOf(PortView ports) {
    uint64_t lines = 0;
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        // The byte is widened to 64 bits before the shift, which reaches 40 for port 5.
        lines |= uint64_t{ports[port]} << (port * OLVANE_LINES_PER_PORT);
    }
    return lines;
}

PortBytes portsOf(uint64_t lines) {
    PortBytes ports{};
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        ports[port] = static_cast<uint8_t>(lines >> (port * OLVANE_LINES_PER_PORT));
    }
    return ports;
}

std::string bits(uint8_t byte) {
    std::string text;
    for (int bit = 7; bit >= 0; --bit) {
        text += ((byte >> bit) & 1) != 0 ? '1' : '0';
    }
    return text;
}

} // namespace board
