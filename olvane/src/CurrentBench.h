// SPDX-License-Identifier: MIT
// The bench that the five device functions use: the one OLVANE_BENCH names, or the user's
// default. Each thread keeps its mapping until OLVANE_BENCH changes or the bench turns out
// to be replaced, so the usual call costs one environment lookup and a string compare.
#pragma once

#include "BenchLayout.h"

#include <atomic>
#include <cstdint>

namespace olvane::bench {

// The slot that the default index stays with on one bench, once a call with it has
// succeeded there. One for each bench the process has used, shared by all its threads,
// and read and written only under that bench's lock.
struct DefaultIndexBinding {
    static constexpr int32_t kUnbound = -1;
    std::atomic<int32_t> slot{kUnbound};
};

struct BenchInUse {
    Layout &layout;
    DefaultIndexBinding &defaultIndex;
};

// Null when there is no usable bench; a missing one is created first.
const BenchInUse *currentBench();

// Lets go of this thread's bench, found retired under its lock, so that the next
// currentBench() opens the location afresh.
void forgetCurrentBench();

} // namespace olvane::bench
