// SPDX-License-Identifier: MIT
// How every program of the project ends: its exit status, and the one line on standard
// error that says why it failed. The commands throw the error of the kind they met
// (UsageError, DeviceError, OutputError); only main turns it into a status, through
// runProgram, so that the same kind of error ends every program the same way.
#pragma once

#include <functional>

namespace cli {

enum class ExitStatus { Done = 0, Failed = 1, BadUsage = 2 };

// For main alone: runs the program and returns its exit status. An error that it throws is
// printed as "NAME: what it says" on standard error and ends it with
//   BadUsage for a UsageError,
//   Failed for a DeviceError or an OutputError, and for anything else the system refused
//   (no memory, a timer or a socket it could not have).
int runProgram(const char *name, const std::function<ExitStatus()> &program);

} // namespace cli
