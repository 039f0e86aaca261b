// SPDX-License-Identifier: MIT
// The commands that make one round of device calls: list, get, config and set. Each parses
// all of its arguments before its first call, so bad usage never reaches a board.
#pragma once

#include "CommandWords.h"

namespace dio {

void listCommand(const CommandWords &words);
void getCommand(const CommandWords &words);
void configCommand(const CommandWords &words);
void setCommand(const CommandWords &words);

} // namespace dio
