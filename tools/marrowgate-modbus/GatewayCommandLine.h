// SPDX-License-Identifier: MIT
// marrowgate-modbus's command line: its options, defined once for CLI11, which reads the
// words and lays out --help (tools/cli); the values are judged here: addresses, ports,
// CIDR blocks, counts and times.
#pragma once

#include "GatewayServer.h"

#include <optional>
#include <string>
#include <vector>

namespace gateway {

struct GatewayOptions {
    ServerSettings server;
    std::optional<std::string> benchPath; // --bench: OLVANE_BENCH for the process
};

// Reads the arguments after the program's name. None when --help or --version asked for
// something to be shown, which has been. Throws cli::UsageError (exit status 2), naming
// the bad word, for a bad command line.
std::optional<GatewayOptions> readGatewayCommandLine(const std::vector<std::string> &arguments);

} // namespace gateway
