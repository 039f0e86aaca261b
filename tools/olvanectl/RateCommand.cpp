// SPDX-License-Identifier: MIT
#include "RateCommand.h"

#include "ArgumentValues.h"
#include "BenchSession.h"
#include "BoardOperations.h"

#include <CountWords.h>
#include <MonotonicClock.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace olvanectl {

using namespace olvane::bench;

namespace {

// Switches unit at 1 ms: 250'000 ns gives "250.0 us" and 1'500'000 ns gives "1.500 ms".
std::string formatDuration(uint64_t ns) {
    char text[32];
    if (ns < 1'000'000) {
        std::snprintf(text, sizeof text, "%.1f us", static_cast<double>(ns) / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
    }
    return text;
}

// A running total, so only the difference of two calls says anything about a period. Relaxed is
// enough, as no other data is read on the strength of it.
uint64_t readCount(const Slot &slot) {
    return slot.statistics.calls[static_cast<std::size_t>(SlotFunction::DIO_ReadAll)].load(
        std::memory_order_relaxed);
}

// The read timestamps recorded at or after since, newest first, as far as the ring goes.
std::vector<uint64_t> readsSince(const Slot &slot, uint64_t since) {
    const BoardStatistics &statistics = slot.statistics;
    // Acquire keeps the loads of the ring entries below from moving ahead of this one.
    const uint64_t head = statistics.readRingHead.load(std::memory_order_acquire);
    std::vector<uint64_t> timestamps;
    // Before the ring has filled, only head entries exist. With head 0 the loop does not run, so
    // head - 1 cannot wrap; with head 3 and a larger ring it visits entries 2, 1 and 0.
    for (uint64_t k = 0; k < std::min<uint64_t>(head, kReadRingSize); ++k) {
        const uint64_t t =
            statistics.readRing[(head - 1 - k) % kReadRingSize].load(std::memory_order_relaxed);
        if (t < since) {
            break;
        }
        timestamps.push_back(t);
    }
    return timestamps;
}

} // namespace

GapSummary summariseGaps(std::vector<uint64_t> timestamps) {
    GapSummary summary;
    // One timestamp makes no gap; the count of 0 tells rateCommand to print no figures.
    if (timestamps.size() < 2) {
        return summary;
    }
    std::sort(timestamps.begin(), timestamps.end());
    std::vector<uint64_t> gaps;
    for (std::size_t i = 1; i < timestamps.size(); ++i) {
        gaps.push_back(timestamps[i] - timestamps[i - 1]);
    }
    std::sort(gaps.begin(), gaps.end());
    summary.count = gaps.size();
    // The lower middle, without averaging: index 1 of 4 gaps, index 2 of 5.
    summary.medianNs = gaps[(gaps.size() - 1) / 2];
    // Nearest rank, counted from 1: 150 gaps give ceil(148.5) = 149, so index 148. Below 100 gaps
    // this is the maximum itself.
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(gaps.size())));
    summary.percentile99Ns = gaps[std::max<std::size_t>(rank, 1) - 1];
    summary.maximumNs = gaps.back();
    return summary;
}

void rateCommand(const BenchLocation &location, const std::string &index,
                 const std::optional<std::string> &seconds) {
    const std::size_t slotIndex = parseSlotIndex(index);
    const double duration = seconds ? parsePositive("duration", *seconds, 3600) : 1.0;
    BenchSession session(location);
    {
        // Held for the check only, so that the bench is not locked during the sleep.
        HeldLock lock(session);
        requireLocalBoard(session.layout(), slotIndex, "rate");
    }
    const Slot &slot = session.layout().slots[slotIndex];
    const uint64_t start = board::monotonicNs();
    const uint64_t countAtStart = readCount(slot);
    const auto durationNs = static_cast<uint64_t>(duration * 1e9);
    timespec until{static_cast<time_t>((start + durationNs) / 1'000'000'000u),
                   static_cast<long>((start + durationNs) % 1'000'000'000u)};
    // The deadline is absolute, so going back to sleep after a signal does not lengthen the
    // measurement.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    const uint64_t countAtEnd = readCount(slot);
    // The rate is taken over the time really passed, not the one asked for: 505 calls in 1.01 s
    // are 500.0 calls/s.
    const uint64_t elapsed = board::monotonicNs() - start;
    const uint64_t reads = countAtEnd - countAtStart;
    std::printf("board %zu: %.1f DIO_ReadAll calls/s (%s in %.3f s)\n", slotIndex,
                static_cast<double>(reads) * 1e9 / static_cast<double>(elapsed),
                cli::countOf(reads, "call").c_str(), static_cast<double>(elapsed) / 1e9);
    // The ring keeps only the latest reads, so at a high rate the gaps may cover just the end of
    // the period, while the rate above covers all of it.
    const GapSummary gaps = summariseGaps(readsSince(slot, start));
    if (gaps.count == 0) {
        std::printf("gaps between reads: fewer than two reads\n");
    } else {
        std::printf("gaps between reads (last %zu): median %s, 99th percentile %s, max %s\n",
                    gaps.count, formatDuration(gaps.medianNs).c_str(),
                    formatDuration(gaps.percentile99Ns).c_str(),
                    formatDuration(gaps.maximumNs).c_str());
    }
}

} // namespace olvanectl
