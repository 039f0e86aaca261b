// SPDX-License-Identifier: MIT
// The commands that make one round of device calls: list, get, config and set. Each parses
// all of its arguments before its first call, so bad usage never reaches a board.
#pragma once

#include "CommandWords.h"

namespace dio {

int listCommand(const CommandWords &words);
int getCommand(const CommandWords &words);
int configCommand(const CommandWords &words);
int setCommand(const CommandWords &words);

} // namespace dio
