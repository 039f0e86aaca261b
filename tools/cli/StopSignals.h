// SPDX-License-Identifier: MIT
// SIGINT and SIGTERM as a request to stop: the handler only sets a flag, and a command's
// loop sees it and ends its work properly (a pattern's last step, a recording's file, a
// trace and its summary).
#pragma once

namespace cli {

// Without SA_RESTART, so that a signal also cuts a sleep or a wait for a timer short.
void catchStopSignals();
bool stopRequested();

} // namespace cli
