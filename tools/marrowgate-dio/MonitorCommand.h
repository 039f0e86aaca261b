// SPDX-License-Identifier: MIT
// `marrowgate-dio monitor`: reads a board every millisecond on a periodic timer and prints
// each line that changed, optionally recording the levels as a VCD trace with its GTKWave
// view beside it, until --for runs out, SIGINT or SIGTERM arrives, or a read fails.
#pragma once

#include "CommandWords.h"

namespace dio {

void monitorCommand(const CommandWords &words);

} // namespace dio
