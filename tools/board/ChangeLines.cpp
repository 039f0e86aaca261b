// SPDX-License-Identifier: MIT
#include "ChangeLines.h"

#include "BoardNames.h"

#include <cstdio>

namespace board {

namespace {

// Compares two states of a board and appends a line of text for each difference, keeping what the
// string already holds. The time comes in as finished text, such as changeTime makes, so that
// several lines can share one stamp. The three comparisons all end in appendLine, which alone
// fixes the layout of a line.
void appendLine(std::string &text, std::string_view time, std::string_view what,
                std::string_view now) {
    text.append(time).append(" ").append(what).append(" ").append(now).append("\n");
}

} // namespace

std::string changeTime(uint64_t sinceStartUs) {
    char time[32];
    // The remainder is padded to six digits: 1020000 gives "1.020000", where unpadded digits would
    // read as 1.20000.
    std::snprintf(time, sizeof time, "%llu.%06llu",
                  static_cast<unsigned long long>(sinceStartUs / 1'000'000),
                  static_cast<unsigned long long>(sinceStartUs % 1'000'000));
    return time;
}

void appendDirectionChanges(std::string &text, std::string_view time, uint16_t directionsBefore,
                            uint16_t directionsAfter) {
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        // Bit p stands for port p and is 1 for an output; bits above the last port are ignored.
        const bool wasOutput = ((directionsBefore >> port) & 1u) != 0;
        const bool output = ((directionsAfter >> port) & 1u) != 0;
        if (wasOutput != output) {
            appendLine(text, time, portName(port), output ? "output" : "input");
        }
    }
}

void appendTristateChange(std::string &text, std::string_view time, bool before, bool after) {
    if (before != after) {
        appendLine(text, time, "tristate", after ? "on" : "off");
    }
}

void appendLevelChanges(std::string &text, std::string_view time, PortView before, PortView after) {
    for (std::size_t line = 0; line < OLVANE_LINE_COUNT; ++line) {
        const bool high = lineLevel(after, line);
        if (lineLevel(before, line) != high) {
            appendLine(text, time, lineName(line), high ? "high" : "low");
        }
    }
}

} // namespace board
