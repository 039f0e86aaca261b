// SPDX-License-Identifier: MIT
// What the bench keeps beside its boards' lines: a file private to its user, and the count
// and times of the calls that reach each board, which olvanectl shows.
#include "BenchFixture.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

TEST(NewBench, IsCreatedPrivateToTheUser) {
    BenchFixture bench;
    ASSERT_EQ(GetDevices(), 1u); // creates the bench, with its one board
    struct stat status {};
    ASSERT_EQ(stat(bench.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, geteuid());
}

TEST(CallCounts, CountSuccessfulCallsPerBoardAndStampTheLastRead) {
    BenchFixture bench;
    bench.plug(1, 1, "second");
    uint8_t levels[6];
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(DIO_ReadAll(1, levels), OLVANE_OK);
    }
    ASSERT_EQ(DIO_Write1(1, 0, 1), OLVANE_OK);
    ASSERT_EQ(DIO_ReadAll(2, levels), OLVANE_ERROR_NO_DEVICE);
    EXPECT_EQ(GetDevices(), 0b11u);
    EXPECT_EQ(GetDevices(), 0b11u);
    auto opened = olvane::bench::openBench(bench.location(), false);
    ASSERT_TRUE(opened);
    const auto &layout = opened->mapping.layout();
    const auto &statistics = layout.slots[1].statistics;
    using olvane::bench::SlotFunction;
    EXPECT_EQ(statistics.calls[static_cast<std::size_t>(SlotFunction::DIO_ReadAll)], 5u);
    EXPECT_EQ(statistics.calls[static_cast<std::size_t>(SlotFunction::DIO_Write1)], 1u);
    EXPECT_EQ(statistics.calls[static_cast<std::size_t>(SlotFunction::DIO_Configure)], 0u);
    EXPECT_EQ(layout.slots[0].statistics.calls[static_cast<std::size_t>(SlotFunction::DIO_ReadAll)],
              0u);
    EXPECT_EQ(layout.header.getDevicesCalls, 2u);
    EXPECT_EQ(statistics.readRingHead, 5u);
    EXPECT_EQ(statistics.lastReadNs, statistics.readRing[4]);
    EXPECT_LE(statistics.readRing[0], statistics.readRing[4]);
    EXPECT_LE(statistics.lastReadNs, olvane::bench::monotonicNs());
}

// Each read takes its time before it waits for the lock, so reads of one board from
// several threads can reach the ring in another order than their clocks: the ring must stay
// in time order all the same, or the gaps that olvanectl rate takes between its entries
// underflow.
TEST(CallCounts, ReadsFromSeveralThreadsStampTheRingInTimeOrder) {
    BenchFixture bench;
    constexpr int kThreads = 4;
    constexpr int kReadsEach = 1000;
    constexpr std::size_t kReads = std::size_t{kThreads} * kReadsEach; // all fit the ring
    static_assert(kReads <= olvane::bench::kReadRingSize);
    std::vector<std::thread> readers;
    readers.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([] {
            uint8_t levels[6];
            for (int i = 0; i < kReadsEach; ++i) {
                EXPECT_EQ(DIO_ReadAll(0, levels), OLVANE_OK);
            }
        });
    }
    for (std::thread &reader : readers) {
        reader.join();
    }
    auto opened = olvane::bench::openBench(bench.location(), false);
    ASSERT_TRUE(opened);
    const auto &statistics = opened->mapping.layout().slots[0].statistics;
    ASSERT_EQ(statistics.readRingHead, kReads);
    int outOfOrder = 0;
    for (std::size_t i = 1; i < kReads; ++i) {
        outOfOrder += statistics.readRing[i] < statistics.readRing[i - 1] ? 1 : 0;
    }
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(statistics.lastReadNs, statistics.readRing[kReads - 1]);
}

} // namespace
