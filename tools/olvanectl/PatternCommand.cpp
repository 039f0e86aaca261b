// SPDX-License-Identifier: MIT
#include "PatternCommand.h"

#include "ArgumentValues.h"
#include "BenchAdvice.h"
#include "BenchSession.h"
#include "BoardOperations.h"
#include "RemoteBoard.h"

#include <BoardNames.h>
#include <CountWords.h>
#include <StopSignals.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

namespace olvanectl {

using namespace olvane::bench;

namespace {

timespec toTimespec(uint64_t ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1'000'000'000u);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000u);
    return t;
}

PatternKind parseKind(const std::string &word) {
    if (cli::isWord(word, "counter")) {
        return PatternKind::Counter;
    }
    if (cli::isWord(word, "walk")) {
        return PatternKind::Walk;
    }
    if (cli::isWord(word, "random")) {
        return PatternKind::Random;
    }
    throw UsageError("bad pattern '" + word + "': expected counter, walk or random");
}

// Every step's value is one 64-bit word with line n at bit n.
static_assert(OLVANE_LINE_COUNT <= 64);

// However slow the pattern, it looks this often whether its board and bench are still
// there, so that it stops soon after an unplug or a reset.
constexpr uint64_t kWatchPeriodNs = 100'000'000;

// Why the pattern cannot go on, or nothing when it can.
enum class Interruption { None, Unplugged, BenchReplaced };

// Runs change(board) on the slot as one committed change under the lock, when the board
// and its bench are still there; a null change only looks.
template <typename Change>
Interruption underLock(const BenchSession &session, std::size_t slot, Change change) {
    auto lock = BenchLock::acquire(session.layout());
    if (!lock) {
        if (lock.problem() == BenchProblem::Retired) {
            return Interruption::BenchReplaced;
        }
        throw Failure(explainLockProblem(session.location(), lock.error()));
    }
    // A remote board in the slot was plugged after an unplug that came between two looks:
    // the board the pattern drove is gone all the same.
    const BoardState &board = session.layout().slots[slot].board;
    if (board.present == 0 || isRemote(board)) {
        return Interruption::Unplugged;
    }
    change(*lock);
    return Interruption::None;
}

// Sleeps until due, looking every kWatchPeriodNs whether the pattern can go on. A step
// that is due looks for itself, as it changes the board, so a fast pattern takes the
// lock once a step.
Interruption waitUntil(uint64_t due, const BenchSession &session, std::size_t slot) {
    for (uint64_t now = monotonicNs(); now < due && !cli::stopRequested(); now = monotonicNs()) {
        const uint64_t wake = std::min(due, now + kWatchPeriodNs);
        const timespec wakeTime = toTimespec(wake);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wakeTime, nullptr); // EINTR: look again
        if (wake == due) {
            continue;
        }
        if (const Interruption interruption = underLock(session, slot, [](const BenchLock &) {});
            interruption != Interruption::None) {
            return interruption;
        }
    }
    return Interruption::None;
}

using PortInputs = std::array<uint8_t, OLVANE_PORT_COUNT>;

// What the pattern did to the inputs, so that it can put back what was there before.
struct DrivenInputs {
    PortInputs before{};      // the board's inputs before the first step
    PortInputs lastWritten{}; // what the last step wrote
    bool driven = false;      // whether a step was written at all
};

// Puts back, as one change, each input line still at the value that the last step wrote:
// a line at another value was changed by another process after that step, and is left to
// it. Returns those lines, line n at bit n.
uint64_t putBack(BoardState &board, const DrivenInputs &driven) {
    uint64_t othersLines = 0;
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        uint8_t &now = board.inputs[port];
        const auto changedByOthers = static_cast<uint8_t>(now ^ driven.lastWritten[port]);
        now = static_cast<uint8_t>((now & changedByOthers) |
                                   (driven.before[port] & ~changedByOthers));
        othersLines |= uint64_t{changedByOthers} << (OLVANE_LINES_PER_PORT * port);
    }
    return othersLines;
}

// The end of the closing line: what became of the inputs.
std::string inputsOutcome(const DrivenInputs &driven, bool leave, uint64_t othersLines) {
    if (!driven.driven) {
        return "";
    }
    if (leave) {
        return "; the inputs stay as its last step left them";
    }
    std::string outcome = "; the inputs it drove are back as they were";
    if (othersLines != 0) {
        std::string names;
        for (std::size_t line = 0; line < OLVANE_LINE_COUNT; ++line) {
            if (((othersLines >> line) & 1) != 0) {
                names += (names.empty() ? "" : ", ") + board::lineName(line);
            }
        }
        outcome += ", except " +
                   cli::countOf(static_cast<uint64_t>(std::popcount(othersLines)), "line") +
                   " that another process changed meanwhile: " + names;
    }
    return outcome;
}

} // namespace

std::array<uint8_t, OLVANE_PORT_COUNT> patternStep(PatternKind kind, uint64_t step,
                                                   uint64_t randomBits) {
    std::array<uint8_t, OLVANE_PORT_COUNT> inputs{};
    uint64_t value = 0;
    switch (kind) {
    case PatternKind::Counter:
        value = step;
        break;
    case PatternKind::Walk:
        value = uint64_t{1} << (step % OLVANE_LINE_COUNT);
        break;
    case PatternKind::Random:
        value = randomBits;
        break;
    }
    for (std::size_t port = 0; port < inputs.size(); ++port) {
        inputs[port] = static_cast<uint8_t>(value >> (OLVANE_LINES_PER_PORT * port));
    }
    return inputs;
}

ExitStatus patternCommand(const BenchLocation &location, const PatternWords &words) {
    const std::size_t slot = parseSlotIndex(words.index);
    const PatternKind kind = parseKind(words.kind);
    const double rate = words.rate ? parsePositive("rate", *words.rate, 100000) : 10.0;
    const bool bounded = words.seconds.has_value();
    const double seconds = bounded ? parsePositive("duration", *words.seconds, 31'536'000) : 0;

    BenchSession session(location);
    DrivenInputs driven;
    {
        HeldLock lock(session);
        requireLocalBoard(session.layout(), slot, "pattern");
        std::memcpy(driven.before.data(), session.layout().slots[slot].board.inputs,
                    driven.before.size());
    }
    cli::catchStopSignals();
    Interruption interruption = Interruption::None;

    std::mt19937_64 random{std::random_device{}()};
    const auto period = static_cast<uint64_t>(1e9 / rate);
    const uint64_t start = monotonicNs();
    const uint64_t end = start + static_cast<uint64_t>(seconds * 1e9);
    uint64_t steps = 0;
    for (uint64_t due = start;
         interruption == Interruption::None && !cli::stopRequested() && (!bounded || due < end);
         due += period) {
        interruption = waitUntil(due, session, slot);
        if (interruption != Interruption::None || cli::stopRequested()) {
            break;
        }
        const auto inputs = patternStep(kind, steps, random());
        interruption = underLock(session, slot, [&](const BenchLock &lock) {
            SlotChange change(lock, slot);
            std::memcpy(change.board().inputs, inputs.data(), inputs.size());
            change.commit();
            driven.lastWritten = inputs;
            driven.driven = true;
            ++steps;
        });
    }
    // The last step stands for its period too, up to the end of --for.
    if (bounded && interruption == Interruption::None && !cli::stopRequested()) {
        interruption = waitUntil(end, session, slot);
    }
    // However it ended but for the board or the bench going away: those took the inputs
    // with them.
    uint64_t othersLines = 0;
    if (interruption == Interruption::None && driven.driven && !words.leave) {
        interruption = underLock(session, slot, [&](const BenchLock &lock) {
            SlotChange change(lock, slot);
            othersLines = putBack(change.board(), driven);
            change.commit();
        });
    }
    if (interruption == Interruption::Unplugged) {
        throw Failure("the board in slot " + std::to_string(slot) +
                      " was unplugged; pattern stopped");
    }
    if (interruption == Interruption::BenchReplaced) {
        throw Failure("the bench was reset; pattern stopped");
    }
    std::printf("pattern stopped after %s%s\n", cli::countOf(steps, "step").c_str(),
                inputsOutcome(driven, words.leave, othersLines).c_str());
    return ExitStatus::Done;
}

} // namespace olvanectl
