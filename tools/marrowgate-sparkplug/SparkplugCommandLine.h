// SPDX-License-Identifier: MIT
// marrowgate-sparkplug's command line: its options, defined once for CLI11, which reads the
// words and lays out --help (tools/cli); the values are judged here: the broker's URL, the
// ids that go into topics, times, and the files that hold secrets, which are opened and
// read here, once, before anything starts.
#pragma once

#include "BrokerUrl.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sparkplug {

struct SparkplugOptions {
    BrokerUrl broker;
    std::optional<std::string> caFile;   // --ca: else the system's store
    std::optional<std::string> certFile; // --cert and --key, both or neither
    std::optional<std::string> keyFile;
    std::optional<std::string> username;
    std::optional<std::string> password; // read from --password-file
    std::string group;
    std::string node;
    std::optional<std::string> primaryHost;
    bool readOnly = false;
    std::optional<std::string> benchPath; // --bench: OLVANE_BENCH for the process
    std::chrono::seconds keepalive{30};
    std::chrono::nanoseconds period{1'000'000};
    bool tristateOnHostLoss = false;
};

// Reads the arguments after the program's name; hostName is the node id when --node is not
// given. None when --help or --version asked for something to be shown, which has been.
// Throws cli::UsageError (exit status 2), naming the bad word or file, for a bad command
// line.
std::optional<SparkplugOptions> readSparkplugCommandLine(const std::vector<std::string> &arguments,
                                                         const std::string &hostName);

// The machine's host name, as gethostname(2) gives it.
std::string localHostName();

} // namespace sparkplug
