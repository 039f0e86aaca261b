// SPDX-License-Identifier: MIT
// The options that several programs take, each defined once: its words, its help and its
// check, so that they read and behave the same in every program.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace cli {

// --version, as a plain flag: CLI11's own version flag would be bad usage to
// readCommandLine.
void addVersionFlag(CLI::App &program, bool &version);

// --bench PATH of a program that serves the boards of the device library (the gateway, the
// Sparkplug node): main sets OLVANE_BENCH from it.
void addServedBenchOption(CLI::App &program, std::optional<std::string> &path);

// Throws UsageError when --bench was given an empty path.
void checkBenchPath(const std::optional<std::string> &path);

} // namespace cli
