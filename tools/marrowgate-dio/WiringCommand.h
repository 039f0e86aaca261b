// SPDX-License-Identifier: MIT
// `marrowgate-dio wiring`: finds which inputs follow which output lines of a board, through
// the five functions alone. It makes the named ports outputs and every other port an input,
// drives each output line high and low again in turn, reads the board (and the watched
// boards, which it only reads) after the settle time each time, and reports the inputs that
// followed; at the end the board is left with every port an input, or with --keep with the
// outputs driving every line low.
#pragma once

#include "CommandWords.h"

namespace dio {

void wiringCommand(const CommandWords &words);

} // namespace dio
