// SPDX-License-Identifier: MIT
// The gateway's sense of time: CLOCK_MONOTONIC (std::chrono::steady_clock on Linux), read
// once per turn of the event loop and handed to the request handling and the watchdog,
// so that tests set the time themselves rather than sleep.
#pragma once

#include <chrono>

namespace gateway {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Milliseconds = std::chrono::milliseconds;

} // namespace gateway
