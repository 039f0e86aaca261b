// SPDX-License-Identifier: MIT
// marrowgate-dio's command line: its commands and options, defined once for CLI11, which
// reads the words and lays out --help (tools/cli). The commands judge the values themselves.
#pragma once

#include <string>
#include <vector>

namespace dio {

// Reads the arguments after the program's name and runs the command they name, or prints
// the help or the version. Throws cli::UsageError for bad usage, before any device call;
// cli::DeviceError when a device call fails and cli::OutputError when a file or standard
// output cannot be written.
void runCommandLine(const std::vector<std::string> &arguments);

} // namespace dio
