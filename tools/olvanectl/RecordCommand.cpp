// SPDX-License-Identifier: MIT
#include "RecordCommand.h"

#include "ArgumentValues.h"
#include "BenchAdvice.h"
#include "BenchSession.h"
#include "BoardOperations.h"
#include "ChangeLog.h"
#include "TraceOutput.h"

#include <CountWords.h>
#include <MonotonicClock.h>
#include <StopSignals.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>

namespace olvanectl {

using namespace olvane::bench;

namespace {

// How often the log is looked at: far within the few seconds that the ring holds at the
// fastest change rate, and soon enough for a person watching the text.
constexpr uint64_t kPollIntervalNs = 5'000'000;

void sleepUntil(uint64_t ns) {
    timespec until{static_cast<time_t>(ns / 1'000'000'000u),
                   static_cast<long>(ns % 1'000'000'000u)};
    // A signal ends the sleep (no SA_RESTART); the loop then sees the stop request.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

std::string secondsText(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ns) / 1e9);
    return text;
}

} // namespace

void recordCommand(const BenchLocation &location, const RecordWords &words) {
    const std::size_t slot = parseSlotIndex(words.index);
    // The length of the recording in ns; no limit without --for.
    uint64_t limitNs = std::numeric_limits<uint64_t>::max();
    if (words.seconds) {
        limitNs =
            static_cast<uint64_t>(parsePositive("duration", *words.seconds, 31'536'000) * 1e9);
    }
    const std::optional<std::string> &vcdPath = words.vcd;
    if (vcdPath && vcdPath->empty()) {
        throw UsageError("option --vcd of 'record' needs a file name");
    }

    BenchSession session(location);
    // Before anything is written, so that a signal at any moment still ends the file.
    cli::catchStopSignals();

    // The start: the board as it is and where its log stands, in one look under the lock.
    BoardSnapshot current;
    uint64_t firstSequence = 0;
    uint64_t startNs = 0;
    {
        HeldLock lock(session);
        requireLocalBoard(session.layout(), slot, "record");
        current = snapshotOf(session.layout().slots[slot].board);
        firstSequence = session.layout().changeLogs[slot].count.load(std::memory_order_relaxed);
        startNs = board::monotonicNs();
    }
    // Without --for, the view shows the first ten seconds until the trace ends.
    constexpr uint64_t kUnplannedNs = 10'000'000'000;
    std::unique_ptr<TraceOutput> output =
        vcdPath ? makeVcdOutput(*vcdPath, current, words.seconds ? limitNs : kUnplannedNs)
                : makeTextOutput();

    ChangeReader reader(session.layout().changeLogs[slot], firstSequence);
    std::vector<Change> changes;
    uint64_t recorded = 0;
    uint64_t lostInAll = 0;
    for (;;) {
        // Decided before the last look at the log, so that it covers every change up to
        // the moment of stopping.
        const uint64_t nowNs = board::monotonicNs() - startNs;
        const bool timeIsUp = nowNs >= limitNs;
        const bool stopping = timeIsUp || cli::stopRequested();
        // Taking the lock applies the wires' changes due by now, so that the log holds every
        // one of them up to this look, the last one included, though nothing else runs.
        // A bench reset meanwhile is told below, as ever.
        if (auto applied = BenchLock::acquire(session.layout());
            !applied && applied.problem() != BenchProblem::Retired) {
            output->finish(board::monotonicNs() - startNs);
            throw Failure(explainLockProblem(session.location(), applied.error()));
        }
        changes.clear();
        if (const uint64_t lost = reader.readNew(changes); lost != 0) {
            lostInAll += lost;
            std::fprintf(stderr,
                         "olvanectl: lost %s of board %zu: the recording fell behind (the log "
                         "holds the last %zu)\n",
                         cli::countOf(lost, "change").c_str(), slot, kChangeLogSize);
        }
        for (const Change &change : changes) {
            const uint64_t sinceStartNs = change.timeNs - startNs;
            if (sinceStartNs > limitNs) {
                break; // after the end of the recording
            }
            if (!change.snapshot.present) {
                output->finish(sinceStartNs);
                throw Failure("the board in slot " + std::to_string(slot) +
                              " was unplugged after " + secondsText(sinceStartNs) +
                              " s; recording stopped");
            }
            output->change(sinceStartNs, current, change.snapshot);
            current = change.snapshot;
            ++recorded;
        }
        output->flush();
        if (session.layout().header.retired.load(std::memory_order_acquire) != 0) {
            output->finish(board::monotonicNs() - startNs);
            throw Failure("the bench was reset; recording stopped");
        }
        if (stopping) {
            output->finish(timeIsUp ? limitNs : nowNs);
            break;
        }
        const uint64_t wakeNs =
            std::min(limitNs, (board::monotonicNs() - startNs) + kPollIntervalNs) + startNs;
        sleepUntil(wakeNs);
    }
    if (lostInAll != 0) {
        std::fprintf(stderr, "olvanectl: %s of board %zu %s lost in all\n",
                     cli::countOf(lostInAll, "change").c_str(), slot,
                     lostInAll == 1 ? "was" : "were");
    }
    if (vcdPath) {
        // A change of the board is one entry of its log, what one call or command did: it
        // may move many wires, and two within a microsecond share the file's time.
        std::printf("recorded %s of board %zu, as %s in %s, in %s s\n",
                    cli::countOf(recorded, "change").c_str(), slot,
                    cli::countOf(output->valueChanges(), "wire change").c_str(), vcdPath->c_str(),
                    secondsText(std::min(board::monotonicNs() - startNs, limitNs)).c_str());
    }
}

} // namespace olvanectl
