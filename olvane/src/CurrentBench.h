// SPDX-License-Identifier: MIT
// The bench that the five device functions use: the one OLVANE_BENCH names, or the user's
// default. Each thread keeps its mapping until OLVANE_BENCH changes or the bench turns out
// to be replaced, so the usual call costs one environment lookup and a string compare.
// A bench removed or replaced at its location without being retired (rm, another file put
// in its place) is noticed by a look at the location at most every 100 ms of the caller's
// clock, so that a process does not go on alone with a bench that the others no longer find.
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

// How long a thread trusts that its bench is still the one at its location.
inline constexpr uint64_t kLocationCheckIntervalNs = 100'000'000;

// Null when there is no usable bench; a missing one is created first. nowNs is the caller's
// CLOCK_MONOTONIC reading (one the call needs anyway), by which the location is looked at
// again once kLocationCheckIntervalNs have passed since this thread last did.
const BenchInUse *currentBench(uint64_t nowNs);

// Lets go of this thread's bench, found retired under its lock, so that the next
// currentBench() opens the location afresh.
void forgetCurrentBench();

} // namespace olvane::bench
