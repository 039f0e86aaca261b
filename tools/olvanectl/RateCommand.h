// SPDX-License-Identifier: MIT
// `olvanectl rate`: how often a board is read, from its call counter and the timestamps of
// its latest reads.
#pragma once

#include "BenchFile.h"
#include "ExitStatus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace olvanectl {

struct GapSummary {
    std::size_t count = 0; // number of gaps
    uint64_t medianNs = 0;
    uint64_t percentile99Ns = 0;
    uint64_t maximumNs = 0;
};

// The gaps between consecutive timestamps (in any order; sorted first).
GapSummary summariseGaps(std::vector<uint64_t> timestamps);

// rate INDEX [--seconds N]
void rateCommand(const olvane::bench::BenchLocation &location, const std::string &index,
                 const std::optional<std::string> &seconds);

} // namespace olvanectl
