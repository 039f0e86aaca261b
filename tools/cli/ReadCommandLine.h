// SPDX-License-Identifier: MIT
// Reading a program's command line with CLI11, the same way in every program of the
// project: CLI11 takes the words apart into commands, options and arguments, and the
// program's own checks (ValueWords.h and its own) judge the values. A bad command line is
// a UsageError of one line that names the bad word.
#pragma once

#include "HelpFormatter.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace cli {

// Sets up a program's command line before any of its options and commands is added (a
// command copies these settings from the program when it is added):
//   - -h and --help show the help, laid out by HelpFormatter;
//   - the program's own options may stand before or after the command;
//   - at most one command a run;
//   - an option given twice counts with its last value;
//   - a flag takes no value ("--json=no" is refused).
// Returns the program's help formatter, for its sections.
HelpFormatter &prepareProgram(CLI::App &program);

// Reads the arguments after the program's name into the program's options and commands.
// Words such as -1 and -3 are arguments, never options: index -3 and a bad line -1 reach
// the program's own checks. Returns false when -h or --help asked for the help, which it
// has printed on standard output; throws UsageError for a bad command line.
bool readCommandLine(CLI::App &program, const std::vector<std::string> &arguments);

} // namespace cli
