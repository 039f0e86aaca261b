// SPDX-License-Identifier: MIT
// The bench that the five device functions use: the one OLVANE_BENCH names, or the user's
// default. Each thread keeps its mapping until OLVANE_BENCH changes or the bench turns out
// to be replaced, so the usual call costs one environment lookup and a string compare.
// A bench removed or replaced at its location without being retired (rm, another file put
// in its place) is noticed by a look at the location at most every 100 ms of the caller's
// clock, so that a process does not go on alone with a bench that the others no longer find.
#pragma once

#include "BenchLayout.h"

#include <time.h>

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

// How long a thread trusts that its bench is still the one at its location: 100 ms, less
// the longest tick of the coarse clock (10 ms, at 100 Hz), which may lag by one.
inline constexpr uint64_t kLocationCheckIntervalNs = 90'000'000;

// CLOCK_MONOTONIC_COARSE: for the calls that read no clock of their own, a reading that
// costs a few nanoseconds where CLOCK_MONOTONIC costs about 30, and that is late by at most
// one tick.
inline uint64_t coarseMonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

// Null when there is no usable bench; a missing one is created first. nowNs is the caller's
// reading of CLOCK_MONOTONIC (one that the call needs anyway) or of its coarse variant, by
// which the location is looked at again once kLocationCheckIntervalNs have passed since
// this thread last did.
const BenchInUse *currentBench(uint64_t nowNs);

// Lets go of this thread's bench, found retired under its lock, so that the next
// currentBench() opens the location afresh.
void forgetCurrentBench();

} // namespace olvane::bench
