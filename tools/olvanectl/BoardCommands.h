// SPDX-License-Identifier: MIT
// The commands that change the bench: plug, unplug, input and reset.
#pragma once

#include "BenchFile.h"

#include <string>
#include <vector>

namespace olvanectl {

int plugCommand(const olvane::bench::BenchLocation &location,
                const std::vector<std::string> &words);
int unplugCommand(const olvane::bench::BenchLocation &location,
                  const std::vector<std::string> &words);
int inputCommand(const olvane::bench::BenchLocation &location,
                 const std::vector<std::string> &words);
int resetCommand(const olvane::bench::BenchLocation &location,
                 const std::vector<std::string> &words);

} // namespace olvanectl
