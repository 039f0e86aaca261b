// SPDX-License-Identifier: MIT
// The commands that change the bench: plug (a board of the bench's own, or a remote one),
// unplug, input and reset. Each takes the words that the command line gave it and judges
// them before it opens the bench.
#pragma once

#include "BenchFile.h"
#include "ExitStatus.h"

#include <optional>
#include <string>

namespace olvanectl {

// plug INDEX [--product-id ID] [--name NAME], or plug INDEX --remote HOST[:PORT][/UNIT]
struct PlugWords {
    std::string index;
    std::optional<std::string> productId;
    std::optional<std::string> name;
    std::optional<std::string> remote;
};

// input INDEX LINE high|low, or input INDEX --port P BYTE
struct InputWords {
    std::string index;
    std::string lineOrByte;
    std::optional<std::string> level;
    std::optional<std::string> port;
};

ExitStatus plugCommand(const olvane::bench::BenchLocation &location, const PlugWords &words);
ExitStatus unplugCommand(const olvane::bench::BenchLocation &location, const std::string &index);
ExitStatus inputCommand(const olvane::bench::BenchLocation &location, const InputWords &words);
// reset [--force]: without force, only a bench (or an empty file) is replaced.
ExitStatus resetCommand(const olvane::bench::BenchLocation &location, bool force);

} // namespace olvanectl
