// SPDX-License-Identifier: MIT
// The text that `olvanectl record` and `marrowgate-dio monitor` print for a board's changes
// (like gpiomon): one line per change, the seconds since the start to the microsecond, then
// what changed and how it is now:
//   0.012345 A1.2 high
//   0.020000 B0 output
//   0.031000 tristate on
// Scripts read these lines, so both programs make them here and nowhere else.
#pragma once

#include "BoardLevels.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace board {

// "0.012345": the time that starts each line of one change.
std::string changeTime(uint64_t sinceStartUs);

// Each appends one line for every difference between before and after, in port or line
// order; nothing when they agree.
// A port that became an output or an input: "0.020000 B0 output".
void appendDirectionChanges(std::string &text, std::string_view time, uint16_t directionsBefore,
                            uint16_t directionsAfter);
// "0.031000 tristate on".
void appendTristateChange(std::string &text, std::string_view time, bool before, bool after);
// A line that went high or low: "0.012345 A1.2 high".
void appendLevelChanges(std::string &text, std::string_view time, PortView before, PortView after);

} // namespace board
