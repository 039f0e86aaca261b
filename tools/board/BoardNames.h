// SPDX-License-Identifier: MIT
// The names of a board's ports and lines, as every program of the project writes and reads
// them: ports A0, B0, C0, A1, B1, C1 (port p is byte p of the port data), line n as
// "port.bit" (line 8p+b is "A1.2" for p = 3, b = 2), and the wire names of a trace.
#pragma once

#include <OLVANE.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace board {

// The counts are OLVANE.h's: OLVANE_PORT_COUNT ports of OLVANE_LINES_PER_PORT lines.
inline constexpr std::array<std::string_view, OLVANE_PORT_COUNT> kPortNames = {"A0", "B0", "C0",
                                                                               "A1", "B1", "C1"};

// The one scope of every trace that the programs write, so that a trace's wires are
// board.A0_0 ... in GTKWave whichever program wrote it; and the wire of tristate.
inline constexpr std::string_view kTraceScope = "board";
inline constexpr std::string_view kTristateWireName = "tristate";

// "A0" ... "C1". port must be below OLVANE_PORT_COUNT.
std::string_view portName(std::size_t port);
// "A0.0" ... "C1.7". line must be below OLVANE_LINE_COUNT.
std::string lineName(std::size_t line);
// The wire of a line in a trace: "A0_0" ... "C1_7".
std::string lineWireName(std::size_t line);
// The wire that is 1 while a port is an output: "A0_out" ... "C1_out".
std::string portOutputWireName(std::size_t port);

// A line given as a decimal number 0 to 47 or by name ("A1.2", any case); nullopt for
// anything else.
std::optional<std::size_t> parseLine(std::string_view word);
// A port given by name ("A1", any case) or as a number 0 to 5; nullopt for anything else.
std::optional<std::size_t> parsePort(std::string_view word);

} // namespace board
