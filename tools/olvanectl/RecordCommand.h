// SPDX-License-Identifier: MIT
// `olvanectl record`: follows the change log of one board from now until --for runs out,
// SIGINT/SIGTERM arrives or the board is unplugged, as text lines or as a VCD file.
#pragma once

#include "BenchFile.h"

#include <string>
#include <vector>

namespace olvanectl {

int recordCommand(const olvane::bench::BenchLocation &location,
                  const std::vector<std::string> &words);

} // namespace olvanectl
