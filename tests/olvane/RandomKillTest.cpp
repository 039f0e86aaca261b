// SPDX-License-Identifier: MIT
// A process that dies at a moment nobody chose, while it keeps changing boards and
// configurations as fast as it can: whatever it was doing, the bench stays usable, every
// slot holds a whole state that was written, and olvanectl finds nothing to complain of.
#include "BenchFixture.h"
#include "ChangeLog.h"
#include "Subprocess.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using olvane::bench::BoardState;

constexpr std::size_t kChurnedSlot = 3;
constexpr uint32_t kChurnProductBase = 0xB0A7'0000;

// Board k of the churn: its product id, name and name length all follow from k, so a slot
// mixing two of them is seen at once.
std::string churnName(uint32_t k) {
    return std::string(k % 257, static_cast<char>('a' + k % 26));
}

bool isWholeChurnBoard(const BoardState &board) {
    if (board.present == 0) {
        return board.productId == 0 && board.nameLength == 0;
    }
    const uint32_t k = board.productId - kChurnProductBase;
    const std::string name = churnName(k);
    return board.present == 1 && (board.productId & 0xFFFF'0000) == kChurnProductBase &&
           board.nameLength == name.size() &&
           std::memcmp(board.name, name.data(), name.size()) == 0;
}

// Configuration m of the churn: direction mask m and every latch m.
bool isWholeConfiguration(const BoardState &board) {
    for (uint8_t latch : board.latches) {
        if (latch != board.directionMask) {
            return false;
        }
    }
    return board.present == 1 && board.productId == olvane::bench::kDefaultProductId;
}

// Plugs and unplugs the churned slot and reconfigures slot 0 until killed.
[[noreturn]] void churn(const BenchFixture &bench, int readyFd) {
    auto opened = olvane::bench::openBench(bench.location(), false);
    if (!opened) {
        _exit(3);
    }
    const char byte = 1;
    if (write(readyFd, &byte, 1) != 1) {
        _exit(2);
    }
    for (uint32_t k = 1;; ++k) {
        {
            auto lock = olvane::bench::BenchLock::acquire(opened->mapping.layout());
            if (!lock) {
                _exit(4);
            }
            olvane::bench::SlotChange change(*lock, kChurnedSlot);
            // Field by field and the name a byte at a time, so that a death is likely
            // to fall in the middle of the change.
            BoardState &board = change.board();
            const uint32_t id = k & 0xFFFF; // the low half of the product id
            const bool plugged = k % 3 != 0;
            board.present = plugged ? 1 : 0;
            board.productId = plugged ? kChurnProductBase + id : 0;
            const std::string name = plugged ? churnName(id) : std::string();
            for (std::size_t i = 0; i < name.size(); ++i) {
                board.name[i] = name[i];
                std::atomic_signal_fence(std::memory_order_seq_cst);
            }
            board.nameLength = static_cast<uint32_t>(name.size());
            change.commit();
        }
        const auto mask = static_cast<uint16_t>(k % 64);
        uint8_t latches[6];
        std::memset(latches, static_cast<int>(mask), sizeof latches);
        // Slot 0 is only churned here, to be killed in the middle of; whether this call
        // succeeded is what the parent's check of the bench finds out.
        static_cast<void>(DIO_Configure(0, 0, &mask, latches));
    }
}

const BoardState kInitialBoard0 =
    olvane::bench::makeBoard(olvane::bench::kDefaultProductId, olvane::bench::kDefaultBoardName);

// The last change in a slot's log is what the slot shows now: a change that recovery undid
// left no record, and a change that was kept did not lose its record. With no record yet,
// the slot still shows what it showed at the start.
void expectLogAgreesWithSlot(const BenchFixture &bench, std::size_t slot, const BoardState &board,
                             const BoardState &initial) {
    auto opened = olvane::bench::openBench(bench.location(), false);
    ASSERT_TRUE(opened);
    const auto &log = opened->mapping.layout().changeLogs[slot];
    const uint64_t count = log.count.load();
    std::vector<olvane::bench::Change> last;
    olvane::bench::ChangeReader reader(log, count == 0 ? 0 : count - 1);
    reader.readNew(last);
    const auto shown = olvane::bench::snapshotOf(board);
    const auto logged = last.empty() ? olvane::bench::snapshotOf(initial) : last.back().snapshot;
    EXPECT_TRUE(shown == logged) << "slot " << slot << " disagrees with its log of " << count
                                 << " changes";
}

TEST(KilledAtRandom, TenTimesTheBenchStaysWholeAndUsable) {
    BenchFixture bench;
    bench.boards();
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicroseconds(0, 20'000);
    SCOPED_TRACE("seed " + std::to_string(seed));

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            churn(bench, ready[1]);
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the churning process did not start";
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the churn ended by itself";

        // The next caller takes the lock (a dead holder's lock is recovered) and finds only
        // whole states.
        const uint32_t devices = GetDevices();
        EXPECT_EQ(devices & ~(1u << kChurnedSlot), 1u);
        const auto boards = bench.boards();
        EXPECT_TRUE(isWholeChurnBoard(boards[kChurnedSlot]))
            << "slot 3 is half changed: product id " << std::hex << boards[kChurnedSlot].productId
            << ", name length " << std::dec << boards[kChurnedSlot].nameLength;
        EXPECT_EQ((devices >> kChurnedSlot) & 1u, boards[kChurnedSlot].present);
        EXPECT_TRUE(isWholeConfiguration(boards[0])) << "slot 0 is half configured";
        expectLogAgreesWithSlot(bench, 0, boards[0], kInitialBoard0);
        expectLogAgreesWithSlot(bench, kChurnedSlot, boards[kChurnedSlot], BoardState{});

        uint8_t levels[6];
        EXPECT_EQ(DIO_ReadAll(0, levels), OLVANE_OK);
        const auto report = runOlvanectl({"--bench", bench.path(), "status"}, bench.directory());
        EXPECT_EQ(report.exitStatus, 0) << report.err;
        EXPECT_TRUE(report.err.empty()) << report.err;
    }
}

} // namespace

namespace {

// A writer that dies at the two moments that matter, holding the lock: after the new
// state is whole but before its log record is published (the change is undone and the log
// holds nothing of it), and after the record is published (the change is kept, as the log
// says). Each is made in a child process by the steps SlotChange takes, stopped short.
struct DeathCase {
    const char *name;
    bool recordPublished;
};

class DeathInTheCommit : public testing::TestWithParam<DeathCase> {};

TEST_P(DeathInTheCommit, LeavesTheSlotAsTheLogSays) {
    BenchFixture bench;
    bench.boards();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto opened = olvane::bench::openBench(bench.location(), false);
        auto &layout = opened->mapping.layout();
        pthread_mutex_lock(&olvane::bench::benchMutex(layout.header));
        layout.header.undoSlot = 0;
        layout.header.undo = layout.slots[0].board;
        layout.header.undoChangeCount.store(layout.changeLogs[0].count.load());
        layout.header.undoValid.store(1);
        layout.slots[0].board.inputs[2] = 0x00; // C0 driven low
        if (GetParam().recordPublished) {
            const auto after = olvane::bench::snapshotOf(layout.slots[0].board);
            olvane::bench::appendChange(layout.changeLogs[0], olvane::bench::monotonicNs(),
                                        olvane::bench::packSnapshot(after));
        }
        _exit(0); // dies holding the lock, the undo record still set
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));

    uint8_t levels[6];
    ASSERT_EQ(DIO_ReadAll(0, levels), OLVANE_OK); // recovers the lock
    EXPECT_EQ(levels[2], GetParam().recordPublished ? 0x00 : 0xFF);
    const auto boards = bench.boards();
    expectLogAgreesWithSlot(bench, 0, boards[0], kInitialBoard0);
}

const DeathCase kDeathCases[] = {{"BeforeTheRecord", false}, {"AfterTheRecord", true}};

INSTANTIATE_TEST_SUITE_P(Writer, DeathInTheCommit, testing::ValuesIn(kDeathCases),
                         [](const auto &param) { return std::string(param.param.name); });

// A change that is never committed is rolled back: the slot shows what it showed before,
// and its log holds nothing of the change. The writer either catches the exception that
// left the change (the change's end rolls it back) or dies of it (std::terminate, holding
// the lock, and the next locker rolls it back).
struct UncommittedCase {
    const char *name;
    bool writerDies;
};

class UncommittedChange : public testing::TestWithParam<UncommittedCase> {};

TEST_P(UncommittedChange, IsRolledBackAndLeavesNoRecord) {
    BenchFixture bench;
    bench.plug(kChurnedSlot, 0x3333, "three");
    const BoardState before = bench.boards()[kChurnedSlot];
    const auto logged = [&bench] {
        auto opened = olvane::bench::openBench(bench.location(), false);
        return opened ? opened->mapping.layout().changeLogs[kChurnedSlot].count.load() : 0;
    };
    const uint64_t loggedBefore = logged();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        auto opened = olvane::bench::openBench(bench.location(), false);
        auto lock = olvane::bench::BenchLock::acquire(opened->mapping.layout());
        const auto changeAndThrow = [&lock] {
            olvane::bench::SlotChange change(*lock, kChurnedSlot);
            change.board().latches[1] = 0x5A;
            change.board().directionMask = 0x3F;
            change.board().productId = 0xBAD;
            throw std::runtime_error("a change interrupted before its commit");
        };
        if (GetParam().writerDies) {
            // Nothing catches it: the noexcept boundary calls std::terminate at once, which
            // is the death this case is for.
            // NOLINTNEXTLINE(bugprone-exception-escape)
            [&changeAndThrow]() noexcept { changeAndThrow(); }();
        }
        try {
            changeAndThrow();
        } catch (const std::runtime_error &) {
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (GetParam().writerDies) {
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer lived";
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    uint8_t levels[6];
    ASSERT_EQ(DIO_ReadAll(kChurnedSlot, levels), OLVANE_OK);
    EXPECT_EQ(levels[1], 0xFF) << "the latch of an uncommitted change drives the line";
    EXPECT_TRUE(bench.boards()[kChurnedSlot] == before);
    EXPECT_EQ(logged(), loggedBefore);
}

const UncommittedCase kUncommittedCases[] = {{"ExceptionCaught", false},
                                             {"WriterDiesOfTheException", true}};

INSTANTIATE_TEST_SUITE_P(Thrown, UncommittedChange, testing::ValuesIn(kUncommittedCases),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace
