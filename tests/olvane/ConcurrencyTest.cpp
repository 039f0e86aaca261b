// SPDX-License-Identifier: MIT
// Several processes on one bench: a reader beside a real olvanectl pattern, processes
// killed while they hold the bench, and processes racing to create it.
#include "BenchFixture.h"
#include "Subprocess.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kPulledUp = 0xFFFF'FFFF'FFFFu;

uint64_t readInputs48(int32_t index) {
    uint8_t levels[6] = {};
    EXPECT_EQ(DIO_ReadAll(index, levels), OLVANE_OK);
    uint64_t value = 0;
    for (int port = 5; port >= 0; --port) {
        value = (value << 8) | levels[port];
    }
    return value;
}

struct PatternCase {
    const char *kind;
    // Whether a value read may follow the previous one read.
    std::function<bool(uint64_t previous, uint64_t value)> plausible;
};

const PatternCase kPatternCases[] = {
    // One line high at a time: a torn read would show none or two.
    {"walk", [](uint64_t, uint64_t value) { return std::popcount(value) == 1; }},
    // A 48-bit count that only goes up: a torn read would step back or jump ahead.
    {"counter",
     [](uint64_t previous, uint64_t value) { return previous == kPulledUp || value >= previous; }},
};

class PatternBesideReader : public testing::TestWithParam<PatternCase> {};

TEST_P(PatternBesideReader, EveryReadIsAValueThePatternWrote) {
    const PatternCase &c = GetParam();
    BenchFixture bench;
    bench.boards();
    Subprocess pattern(OLVANECTL_PATH,
                       {"--bench", bench.path(), "pattern", "0", c.kind, "--rate", "5000"},
                       bench.directory());
    int changes = 0;
    uint64_t previous = kPulledUp;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (changes < 500 && std::chrono::steady_clock::now() < deadline) {
        const uint64_t value = readInputs48(0);
        if (value == kPulledUp && previous == kPulledUp) {
            continue; // the pattern has not begun
        }
        ASSERT_TRUE(c.plausible(previous, value))
            << std::hex << "read 0x" << value << " after 0x" << previous;
        changes += value != previous ? 1 : 0;
        previous = value;
    }
    EXPECT_GE(changes, 500) << "the pattern hardly moved";
    pattern.signal(SIGTERM);
    auto result = pattern.waitFor(30s);
    ASSERT_TRUE(result) << "pattern did not stop on SIGTERM";
    EXPECT_EQ(result->exitStatus, 0) << result->err;
    EXPECT_NE(result->out.find("pattern stopped after"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Patterns, PatternBesideReader, testing::ValuesIn(kPatternCases),
                         [](const testing::TestParamInfo<PatternCase> &param) {
                             return param.param.kind;
                         });

struct DeathCase {
    const char *description;
    // The slot that the doomed process is halfway through changing when it dies; none:
    // it only holds the lock.
    std::optional<std::size_t> slotBeingChanged;
};

const DeathCase kDeathCases[] = {
    {"HoldingTheLock", std::nullopt},
    {"HalfwayThroughChangingABoard", 0},
    {"HalfwayThroughPlugging", 3},
};

class KilledHolder : public testing::TestWithParam<DeathCase> {};

// Tells the parent that the damage is done, then waits inside the lock to be killed.
[[noreturn]] void signalAndWaitForDeath(int fd) {
    const char byte = 1;
    if (write(fd, &byte, 1) != 1) {
        _exit(2);
    }
    for (;;) {
        pause();
    }
}

TEST_P(KilledHolder, LeavesTheBenchUnlockedAndAsBefore) {
    const DeathCase &c = GetParam();
    BenchFixture bench;
    const uint16_t mask = 0x04;
    const uint8_t latches[6] = {0, 0, 0xC3, 0, 0, 0};
    ASSERT_EQ(DIO_Configure(0, 0, &mask, latches), OLVANE_OK);
    const auto before = bench.boards();

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        auto opened = olvane::bench::openBench(bench.location(), false);
        auto lock = olvane::bench::BenchLock::acquire(opened->mapping.layout());
        if (!c.slotBeingChanged) {
            signalAndWaitForDeath(ready[1]);
        }
        olvane::bench::SlotChange change(*lock, *c.slotBeingChanged);
        change.board().present = 1;
        change.board().productId = 0xDEADBEEF;
        change.board().latches[2] = 0x5A;
        std::memcpy(change.board().name, "garbage", 7);
        change.board().nameLength = 300;
        signalAndWaitForDeath(ready[1]);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child never took the lock";
    close(ready[0]);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(GetDevices(), 0x01u) << "the half-plugged slot stays empty";
    uint32_t productId = 0;
    uint32_t length = 256;
    char name[256];
    ASSERT_EQ(QueryDeviceInfo(0, &productId, &length, name, nullptr, nullptr), OLVANE_OK);
    EXPECT_EQ(productId, 0x8002u);
    EXPECT_EQ(std::string(name, length), olvane::bench::kDefaultBoardName);
    const auto after = bench.boards();
    for (std::size_t slot = 0; slot < after.size(); ++slot) {
        EXPECT_TRUE(after[slot] == before[slot]) << "slot " << slot << " differs";
    }
    ASSERT_EQ(DIO_Write1(0, 16, 0), OLVANE_OK);
    EXPECT_EQ(bench.boards()[0].latches[2], 0xC2);
}

INSTANTIATE_TEST_SUITE_P(Deaths, KilledHolder, testing::ValuesIn(kDeathCases),
                         [](const testing::TestParamInfo<DeathCase> &param) {
                             return param.param.description;
                         });

// olvanectl killed at whatever instant it happens to be in, over and over, while this
// process keeps reading: the bench stays usable and every read is a whole pattern value.
TEST(KilledWriter, AtAnyInstantLeavesAWholeValue) {
    BenchFixture bench;
    bench.boards();
    for (int round = 0; round < 20; ++round) {
        Subprocess pattern(OLVANECTL_PATH,
                           {"--bench", bench.path(), "pattern", "0", "walk", "--rate", "100000"},
                           bench.directory());
        const uint64_t start = readInputs48(0);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        uint64_t value = start;
        for (int changes = 0; changes < 3 + round && std::chrono::steady_clock::now() < deadline;) {
            const uint64_t next = readInputs48(0);
            ASSERT_TRUE(next == kPulledUp || std::popcount(next) == 1) << std::hex << next;
            changes += next != value ? 1 : 0;
            value = next;
        }
        pattern.signal(SIGKILL);
        ASSERT_TRUE(pattern.waitFor(30s));
        const uint64_t last = readInputs48(0);
        EXPECT_EQ(std::popcount(last), 1) << std::hex << last;
    }
    EXPECT_EQ(GetDevices(), 0x01u);
}

// Processes that all find no bench and create one at the same moment end up sharing one:
// each sets its own latch bit, and all bits survive.
TEST(Creation, ProcessesRacingToCreateTheBenchShareOne) {
    BenchFixture bench;
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int32_t line = 0; line < 8; ++line) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(start[1]);
            char byte = 0;
            (void)!read(start[0], &byte, 1); // returns at the parent's close: all start together
            _exit(static_cast<int>(DIO_Write1(0, line, 1)));
        }
        children.push_back(child);
    }
    close(start[0]);
    close(start[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(OLVANE_OK));
    }
    EXPECT_EQ(bench.boards()[0].latches[0], 0xFF);
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(bench.directory())) {
        files.push_back(entry.path().filename());
    }
    EXPECT_EQ(files, std::vector<std::string>{"bench"}) << "a temporary bench was left behind";
}

} // namespace
