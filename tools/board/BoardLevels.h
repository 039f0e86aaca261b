// SPDX-License-Identifier: MIT
// A board's 48 levels as the device library hands them over: six port bytes in the order
// A0, B0, C0, A1, B1, C1, with line n at bit n % 8 of byte n / 8 (OLVANE.h), and the same
// levels as one word with line n at bit n.
#pragma once

#include <OLVANE.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace board {

static_assert(OLVANE_LINE_COUNT == OLVANE_PORT_COUNT * OLVANE_LINES_PER_PORT);
static_assert(OLVANE_LINES_PER_PORT == 8, "a port is one byte of the port data");
static_assert(OLVANE_LINE_COUNT <= 64, "every line has its bit in one 64-bit word");

// The port data of DIO_ReadAll and DIO_Configure.
using PortBytes = std::array<uint8_t, OLVANE_PORT_COUNT>;
using PortView = std::span<const uint8_t, OLVANE_PORT_COUNT>;

// Whether line (below OLVANE_LINE_COUNT) is high in the port data.
inline bool lineLevel(PortView ports, std::size_t line) {
    return ((ports[line / OLVANE_LINES_PER_PORT] >> (line % OLVANE_LINES_PER_PORT)) & 1u) != 0;
}

// The port data as one word, line n at bit n; and back.
uint64_t linesOf(PortView ports);
PortBytes portsOf(uint64_t lines);

// A port byte as eight digits, bit 7 first: "10100101".
std::string bits(uint8_t byte);

} // namespace board
