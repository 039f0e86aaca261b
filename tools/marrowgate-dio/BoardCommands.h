// SPDX-License-Identifier: MIT
// The commands that make one round of device calls: list, get, config and set. Each parses
// all of its arguments before its first call, so bad usage never reaches a board.
#pragma once

#include "DioCommandLine.h"

namespace dio {

int listCommand(const CommandArguments &arguments);
int getCommand(const CommandArguments &arguments);
int configCommand(const CommandArguments &arguments);
int setCommand(const CommandArguments &arguments);

} // namespace dio
