// SPDX-License-Identifier: MIT
// The time that every program of the project measures intervals and stamps changes with:
// CLOCK_MONOTONIC in nanoseconds, which no change of the wall clock moves.
#pragma once

#include <cstdint>
#include <ctime>

namespace board {

inline uint64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

} // namespace board
