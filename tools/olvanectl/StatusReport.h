// SPDX-License-Identifier: MIT
// `olvanectl status`: all eight slots as text for people, or as JSON for scripts.
#pragma once

#include "BenchFile.h"

#include <string>
#include <vector>

namespace olvanectl {

int statusCommand(const olvane::bench::BenchLocation &location,
                  const std::vector<std::string> &words);

} // namespace olvanectl
