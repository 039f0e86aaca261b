// SPDX-License-Identifier: MIT
// A bench removed or replaced under a running process without being retired (rm, another
// file moved to its place): the process's first call made more than 100 ms later uses what
// is at the location now, as every other process does, and creates a bench there if there
// is none. Each thread of the process finds out for itself.
#include "BenchFixture.h"
#include "Subprocess.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Longer than the library trusts a bench to be still at its location.
constexpr auto kPastTheCheckInterval = 150ms;

struct Replacement {
    const char *description;
    std::function<void(const BenchFixture &)> apply;
};

const Replacement kReplacements[] = {
    {"Removed", [](const BenchFixture &b) { ASSERT_EQ(std::remove(b.path().c_str()), 0); }},
    {"ReplacedByAnotherBench",
     [](const BenchFixture &b) {
         const std::string other = b.directory() + "/other";
         ASSERT_TRUE(olvane::bench::openBench(olvane::bench::BenchLocation::forFile(other), true));
         ASSERT_EQ(std::rename(other.c_str(), b.path().c_str()), 0);
     }},
};

class ReplacedBench : public testing::TestWithParam<Replacement> {};

// Threads keep reading board 0 while the bench goes and olvanectl drives port B0 of what is
// at the location then: every thread reads what olvanectl drove.
TEST_P(ReplacedBench, EveryCallingThreadTurnsToTheBenchAtTheLocation) {
    BenchFixture bench;
    bench.setInputs(0, {0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    constexpr int kThreads = 2;
    std::atomic<int> reading{0};
    std::atomic<int> sawTheNewBench{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            uint8_t levels[6];
            bool counted = false;
            const auto until = std::chrono::steady_clock::now() + 10s;
            for (long call = 0; call < 100'000'000 && std::chrono::steady_clock::now() < until;
                 ++call) {
                const uint32_t status = DIO_ReadAll(0, levels);
                if (!counted && status == OLVANE_OK) {
                    counted = true;
                    ++reading;
                }
                if (status == OLVANE_OK && levels[1] == 0x5A) {
                    ++sawTheNewBench;
                    return;
                }
            }
        });
    }
    while (reading.load() < kThreads) {
        std::this_thread::sleep_for(1ms);
    }
    GetParam().apply(bench);
    const auto driven = runOlvanectl({"input", "0", "--port", "B0", "0x5a"}, bench.directory());
    ASSERT_EQ(driven.exitStatus, 0) << driven.err;
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(sawTheNewBench.load(), kThreads) << "a thread went on with the bench that went";
}

INSTANTIATE_TEST_SUITE_P(Bench, ReplacedBench, testing::ValuesIn(kReplacements),
                         [](const testing::TestParamInfo<Replacement> &param) {
                             return param.param.description;
                         });

// Nothing at the location: the next call makes a new bench there, as a first call does.
TEST(RemovedBench, IsMadeAgainByTheNextCall) {
    BenchFixture bench;
    bench.plug(5, 5, "five");
    ASSERT_EQ(GetDevices(), 0b10'0001u); // mapped now
    ASSERT_EQ(std::remove(bench.path().c_str()), 0);
    std::this_thread::sleep_for(kPastTheCheckInterval);
    EXPECT_EQ(GetDevices(), 0b1u) << "the removed bench is still in use";
    struct stat status {};
    EXPECT_EQ(stat(bench.path().c_str(), &status), 0) << "no bench was made at the location";
}

// Its directory gone too (as a user's runtime directory goes at the last logout): no bench
// can be, each call fails with OLVANE_ERROR_NO_BENCH and writes nothing, until the
// directory is back.
TEST(RemovedBench, WithItsDirectoryLeavesNoBenchUntilTheDirectoryIsBack) {
    BenchFixture bench;
    const std::string session = bench.directory() + "/session";
    ASSERT_EQ(mkdir(session.c_str(), 0700), 0);
    setenv("OLVANE_BENCH", (session + "/bench").c_str(), 1);
    uint8_t levels[6];
    ASSERT_EQ(DIO_ReadAll(0, levels), OLVANE_OK);
    std::filesystem::remove_all(session);
    std::this_thread::sleep_for(kPastTheCheckInterval);

    MarkedOutputs out;
    EXPECT_EQ(DIO_ReadAll(0, out.levels), OLVANE_ERROR_NO_BENCH);
    EXPECT_EQ(QueryDeviceInfo(0, &out.productId, &out.length, out.name, nullptr, nullptr),
              OLVANE_ERROR_NO_BENCH);
    EXPECT_EQ(DIO_Write1(0, 0, 1), OLVANE_ERROR_NO_BENCH);
    EXPECT_EQ(GetDevices(), 0u);
    out.ExpectUntouched();

    ASSERT_EQ(mkdir(session.c_str(), 0700), 0);
    EXPECT_EQ(DIO_ReadAll(0, levels), OLVANE_OK);
}

} // namespace
