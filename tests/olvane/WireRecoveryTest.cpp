// SPDX-License-Identifier: MIT
// Wires through a death. A process killed while it applies the wires' due changes, at a
// moment nobody chose, leaves every change applied exactly once: TO's log, once the next
// process has taken the lock, is what FROM's log says it must be, to the nanosecond. A
// process killed in the middle of adding a wire (olvanectl wire) leaves the wire whole or
// not there at all.
#include "BenchFixture.h"
#include "ChangeLog.h"
#include "Subprocess.h"
#include "Wires.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using olvane::bench::Change;
using olvane::bench::kWireCapacity;
using olvane::bench::Layout;
using olvane::bench::Wire;
using olvane::bench::WireCondition;

constexpr uint32_t kBounces = 20;
constexpr uint64_t kBounceTimeUs = 1'000;

std::vector<Change> loggedChanges(const Layout &layout, std::size_t slot) {
    std::vector<Change> changes;
    olvane::bench::ChangeReader reader(layout.changeLogs[slot], 0);
    EXPECT_EQ(reader.readNew(changes), 0u) << "the log wrapped: the test made too many changes";
    return changes;
}

using LineChanges = std::vector<std::pair<uint64_t, bool>>; // (time in ns, level)

// The changes of one line in a slot's log, from the level it had before the first.
LineChanges changesOfLine(const std::vector<Change> &log, std::size_t line, bool initial) {
    LineChanges changes;
    bool level = initial;
    for (const Change &change : log) {
        const bool now = ((change.snapshot.levels[line / 8] >> (line % 8)) & 1) != 0;
        if (now != level) {
            changes.emplace_back(change.timeNs, now);
            level = now;
        }
    }
    return changes;
}

// What TO must show, from FROM's changes, with no delay: each change, then back and again
// kBounces times over the bounce time (whole microseconds), until the next change arrives.
LineChanges expectedAtTo(const LineChanges &from, bool initial) {
    LineChanges steps;
    bool shown = initial;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const uint64_t nextNs = i + 1 < from.size() ? from[i + 1].first : UINT64_MAX;
        const bool old = shown;
        for (uint64_t k = 0; k <= 2 * kBounces; ++k) {
            const uint64_t atNs = from[i].first + k * kBounceTimeUs / (2 * kBounces) * 1000;
            if (atNs >= nextNs) {
                break;
            }
            const bool value = k % 2 == 0 ? from[i].second : old;
            if (value != shown) {
                steps.emplace_back(atNs, value);
                shown = value;
            }
        }
    }
    return steps;
}

// Toggles board 0's lines and reads board 1 until killed: nearly all its time goes into the
// wires' bouncing changes, which its calls apply as they take the lock.
[[noreturn]] void toggleAndRead(int readyFd, unsigned seed) {
    const char byte = 1;
    if (write(readyFd, &byte, 1) != 1) {
        _exit(2);
    }
    std::mt19937 random(seed);
    uint8_t latches[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (;;) {
        const auto line = static_cast<int32_t>(random() % 48);
        latches[line / 8] ^= static_cast<uint8_t>(1u << (line % 8));
        static_cast<void>(DIO_Write1(0, line, (latches[line / 8] >> (line % 8)) & 1));
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < until) {
            uint8_t levels[6];
            static_cast<void>(DIO_ReadAll(1, levels));
        }
    }
}

TEST(WireThroughADeath, KilledWhileApplyingDueChangesEachIsAppliedOnce) {
    BenchFixture bench;
    bench.plug(1, olvane::bench::kDefaultProductId, "one");
    const uint16_t allOutputs = OLVANE_ALL_PORTS_MASK;
    const uint8_t high[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(DIO_Configure(0, 0, &allOutputs, high), OLVANE_OK);
    for (int line = 0; line < 48; ++line) {
        const auto wired =
            runOlvanectl({"wire", "0:" + std::to_string(line), "1:" + std::to_string(line),
                          "--bounce", std::to_string(kBounces), "--bounce-time", "0.001"},
                         bench.directory());
        ASSERT_EQ(wired.exitStatus, 0) << wired.err;
    }
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicroseconds(0, 2'000);
    SCOPED_TRACE("seed " + std::to_string(seed));

    // Many short lives, so that some of the deaths fall within an application.
    for (int round = 0; round < 100; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            toggleAndRead(ready[1], seed + static_cast<unsigned>(round));
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    // The last bounces fall due; the next lock recovers the last death's and applies them.
    std::this_thread::sleep_for(std::chrono::microseconds(2 * kBounceTimeUs));
    uint8_t levels[6];
    ASSERT_EQ(DIO_ReadAll(1, levels), OLVANE_OK);

    auto opened = olvane::bench::openBench(bench.location(), false);
    ASSERT_TRUE(opened);
    const Layout &layout = opened->mapping.layout();
    const auto from = loggedChanges(layout, 0);
    const auto to = loggedChanges(layout, 1);
    for (std::size_t i = 1; i < to.size(); ++i) {
        ASSERT_LE(to[i - 1].timeNs, to[i].timeNs) << "TO's log out of time order at " << i;
    }
    std::size_t edges = 0;
    for (std::size_t line = 0; line < 48; ++line) {
        const LineChanges fromLine = changesOfLine(from, line, true);
        edges += fromLine.size();
        EXPECT_EQ(changesOfLine(to, line, true), expectedAtTo(fromLine, true)) << "line " << line;
    }
    EXPECT_GT(edges, 10u) << "the deaths fell before anything was changed";
    const auto report = runOlvanectl({"status"}, bench.directory());
    EXPECT_EQ(report.exitStatus, 0) << report.err;
    EXPECT_NE(report.out.find("wires: 48\n"), std::string::npos);
}

// olvanectl wire killed at moments nobody chose, and a writer of the table that dies in the
// middle of a wire's entry holding the lock: the wire is whole, or not there at all.
bool isWholeOrFree(const Wire &wire) {
    if (wire.condition == static_cast<uint8_t>(WireCondition::Free)) {
        Wire free{};
        return std::memcmp(&wire, &free, sizeof wire) == 0;
    }
    return wire.condition == static_cast<uint8_t>(WireCondition::Working) && wire.fromSlot == 0 &&
           wire.fromLine == 3 && wire.delayUs == 250'000 && wire.invert == 1 &&
           wire.bounceCount == 7 && wire.bounceTimeUs == 700;
}

TEST(WireThroughADeath, KilledInTheMiddleOfAddingAWireLeavesItWholeOrNotThere) {
    BenchFixture bench;
    bench.plug(1, olvane::bench::kDefaultProductId, "one");
    const std::size_t index = olvane::bench::wireIndex(1, 5);

    // Dies holding the lock with half the entry written, its undo record set.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto opened = olvane::bench::openBench(bench.location(), false);
        auto lock = olvane::bench::BenchLock::acquire(opened->mapping.layout());
        olvane::bench::WireChange change(*lock, index);
        change.wire().condition = static_cast<uint8_t>(WireCondition::Working);
        change.wire().fromLine = 3;
        change.wire().delayUs = 250'000;
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const auto report = runOlvanectl({"status"}, bench.directory());
    EXPECT_EQ(report.exitStatus, 0) << report.err;
    EXPECT_NE(report.out.find("wires: 0\n"), std::string::npos) << report.out;

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicroseconds(0, 3'000);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int round = 0; round < 20; ++round) {
        Subprocess wire(OLVANECTL_PATH,
                        {"wire", "0:A0.3", "1:B0.5", "--delay", "0.25", "--invert", "--bounce", "7",
                         "--bounce-time", "0.0007"},
                        bench.directory());
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        wire.signal(SIGKILL);
        ASSERT_TRUE(wire.waitFor(std::chrono::seconds(10)));
        auto opened = olvane::bench::openBench(bench.location(), false);
        ASSERT_TRUE(opened);
        auto lock = olvane::bench::BenchLock::acquire(opened->mapping.layout());
        ASSERT_TRUE(lock);
        Wire &entry = opened->mapping.layout().wires.wires[index];
        EXPECT_TRUE(isWholeOrFree(entry)) << "round " << round;
        entry = Wire{}; // for the next round
        olvane::bench::rebuildWireIndex(opened->mapping.layout(), false);
    }
}

} // namespace
