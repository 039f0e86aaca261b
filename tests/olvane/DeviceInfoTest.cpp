// SPDX-License-Identifier: MIT
// Which boards the bench holds and what it says about them: a new bench's board, the
// device mask, the copying of names, and the default index.
#include "BenchFixture.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Reading 0xFF while the latches are 0 shows that the levels of input ports come from the
// pulled-up lines and not from what was last latched.
TEST(NewBench, HoldsOneSimulatedBoardAtIndexZeroWithInputsPulledUp) {
    BenchFixture bench;
    EXPECT_EQ(GetDevices(), 0x01u);
    uint32_t productId = 0;
    // Passed in as the capacity of name and returned as the number of characters copied. The name
    // carries no terminator, so the string below is built from this count.
    uint32_t length = 256;
    char name[256];
    ASSERT_EQ(QueryDeviceInfo(0, &productId, &length, name, nullptr, nullptr), OLVANE_OK);
    EXPECT_EQ(productId, 0x8002u);
    EXPECT_NE(std::string(name, length).find("simulated"), std::string::npos);
    uint8_t levels[6] = {};
    ASSERT_EQ(DIO_ReadAll(0, levels), OLVANE_OK);
    for (uint8_t level : levels) {
        EXPECT_EQ(level, 0xFF);
    }
    const auto board = bench.boards()[0];
    EXPECT_EQ(board.directionMask, 0);
    EXPECT_EQ(board.tristate, 0);
    for (uint8_t latch : board.latches) {
        EXPECT_EQ(latch, 0);
    }
}

TEST(NewBench, IsCreatedPrivateToTheUser) {
    BenchFixture bench;
    ASSERT_EQ(GetDevices(), 1u); // creates the bench, with its one board
    struct stat status {};
    ASSERT_EQ(stat(bench.path().c_str(), &status), 0);
    // The mask 07777 also covers the set-id and sticky bits, so a stray one fails the test just as
    // a group or other permission would.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, geteuid());
}

// The new bench's own board supplies bit 0, so plugging slots 3 and 7 gives 0x89. Unplugging 0 and
// 7 leaves 0x08: the remaining board keeps its index and does not move down.
TEST(DeviceMask, HasOneBitPerOccupiedSlot) {
    BenchFixture bench;
    bench.plug(3, 1, "three");
    bench.plug(7, 2, "seven");
    EXPECT_EQ(GetDevices(), 0b1000'1001u);
    bench.unplug(0);
    bench.unplug(7);
    EXPECT_EQ(GetDevices(), 0b0000'1000u);
}

// The expected count is the smaller of nameLength and capacity: a name of 10 with capacity 9 gives
// 9, with capacity 11 gives 10.
struct NameCase {
    std::size_t nameLength;
    uint32_t capacity;
    uint32_t expectedCopied;
};

// Capacities below, at and above the name's length, including names of 0 and 256
// characters and capacities beyond the 256 that a name can hold.
constexpr NameCase kNameCases[] = {
    {10, 0, 0},
    {10, 9, 9},
    {10, 10, 10},
    {10, 11, 10},
    {10, 256, 10},
    {0, 0, 0},
    {0, 256, 0},
    {1, 1, 1},
    {256, 255, 255},
    {256, 256, 256},
    {256, 257, 256},
    {256, 100000, 256},
    {255, 0xFFFFFFFF, 255},
};

class NameCopy : public testing::TestWithParam<NameCase> {};

TEST_P(NameCopy, CopiesAtMostTheCapacityWithoutTerminatorAndReportsTheCount) {
    const NameCase c = GetParam();
    BenchFixture bench;
    std::string name;
    for (std::size_t i = 0; i < c.nameLength; ++i) {
        // Letters cycle with period 26, so a copy that starts at the wrong place differs from the
        // name, and no letter can be mistaken for the '#' marker.
        name += static_cast<char>('a' + i % 26);
    }
    bench.plug(2, 0xCAFE0001, name);
    // Larger than any copy, filled with a marker, so that every byte beyond the copied
    // ones shows whether it was touched.
    char buffer[512];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t productId = 0;
    uint32_t length = c.capacity;
    ASSERT_EQ(QueryDeviceInfo(2, &productId, &length, buffer, nullptr, nullptr), OLVANE_OK);
    EXPECT_EQ(productId, 0xCAFE0001u);
    EXPECT_EQ(length, c.expectedCopied);
    EXPECT_EQ(std::string(buffer, c.expectedCopied), name.substr(0, c.expectedCopied));
    // Starts at the first byte that must stay untouched. For a name of 10 and a capacity of 10
    // that is byte 10, where a terminator would land.
    for (std::size_t i = c.expectedCopied; i < sizeof buffer; ++i) {
        ASSERT_EQ(buffer[i], '#') << "byte " << i << " written beyond the copied name";
    }
}

// The prefix makes this suite Capacities/NameCopy, so it does not clash with the plain NameCopy
// test below, which uses no fixture class.
INSTANTIATE_TEST_SUITE_P(Capacities, NameCopy, testing::ValuesIn(kNameCases));

TEST(NameCopy, ReservedArgumentsAreIgnored) {
    BenchFixture bench;
    int reserved = 7;
    uint32_t productId = 0;
    uint32_t length = 256;
    char name[256];
    EXPECT_EQ(QueryDeviceInfo(0, &productId, &length, name, &reserved, &reserved), OLVANE_OK);
    EXPECT_EQ(reserved, 7);
}

struct DefaultIndexCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the suite.
    const char *description;
    std::vector<std::size_t> occupied;
    uint32_t expectedStatus;
};

class DefaultIndex : public testing::TestWithParam<DefaultIndexCase> {};

// With exactly one board the default index reaches it wherever it sits; with none or
// several every function fails and nothing changes.
TEST_P(DefaultIndex, ReachesTheOnlyBoardOrFailsAndChangesNothing) {
    const DefaultIndexCase &c = GetParam();
    BenchFixture bench;
    // Removes the board that a new bench starts with, so that the occupied slots are exactly those
    // of the case. OneBoardAtZero then plugs its own board there.
    bench.unplug(0);
    for (std::size_t slot : c.occupied) {
        bench.plug(slot, static_cast<uint32_t>(0x100 + slot), "board " + std::to_string(slot));
    }
    const auto before = bench.boards();
    const uint16_t mask = 0x01;
    // Port 0 becomes an output with latch 0x81. The write of bit 1 that follows turns it into
    // 0x83, since 0x81 | 0x02 = 0x83 and -1 counts as high like any nonzero value.
    const uint8_t data[6] = {0x81, 0, 0, 0, 0, 0};
    MarkedOutputs out;

    EXPECT_EQ(DIO_Configure(OLVANE_DEFAULT_DEVICE_INDEX, 0, &mask, data), c.expectedStatus);
    EXPECT_EQ(DIO_Write1(OLVANE_DEFAULT_DEVICE_INDEX, 1, -1), c.expectedStatus);
    EXPECT_EQ(DIO_ReadAll(OLVANE_DEFAULT_DEVICE_INDEX, out.levels), c.expectedStatus);
    EXPECT_EQ(QueryDeviceInfo(OLVANE_DEFAULT_DEVICE_INDEX, &out.productId, &out.length, out.name,
                              nullptr, nullptr),
              c.expectedStatus);

    const auto after = bench.boards();
    if (c.expectedStatus == OLVANE_OK) {
        const std::size_t slot = c.occupied.front();
        EXPECT_EQ(out.levels[0], 0x83);
        // A read fills six bytes, one per port, so the seventh must still hold its marker.
        EXPECT_EQ(out.levels[6], 0xA5);
        EXPECT_EQ(out.productId, 0x100 + slot);
        EXPECT_EQ(std::string(out.name, out.length), "board " + std::to_string(slot));
        EXPECT_EQ(after[slot].latches[0], 0x83);
        EXPECT_EQ(after[slot].directionMask, 0x01);
    } else {
        // Compares all slots, not only the occupied ones, so a failed call that wrote to an empty
        // slot is noticed too.
        for (std::size_t slot = 0; slot < after.size(); ++slot) {
            EXPECT_TRUE(after[slot] == before[slot]) << "slot " << slot << " changed";
        }
        out.ExpectUntouched();
    }
}

INSTANTIATE_TEST_SUITE_P(
    BoardCounts, DefaultIndex,
    testing::Values(DefaultIndexCase{"NoBoard", {}, OLVANE_ERROR_NO_UNIQUE_DEVICE},
                    DefaultIndexCase{"OneBoardAtZero", {0}, OLVANE_OK},
                    DefaultIndexCase{"OneBoardAtSix", {6}, OLVANE_OK},
                    DefaultIndexCase{"TwoBoards", {1, 4}, OLVANE_ERROR_NO_UNIQUE_DEVICE}),
    [](const testing::TestParamInfo<DefaultIndexCase> &param) { return param.param.description; });

// Makes a known number of calls through the library, then opens the same bench a second time to
// read the counters straight from the shared layout.
TEST(CallCounts, CountSuccessfulCallsPerBoardAndStampTheLastRead) {
    BenchFixture bench;
    bench.plug(1, 1, "second");
    uint8_t levels[6];
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(DIO_ReadAll(1, levels), OLVANE_OK);
    }
    ASSERT_EQ(DIO_Write1(1, 0, 1), OLVANE_OK);
    // Slot 2 is empty, so this read fails. It must not add to the five reads counted for slot 1.
    ASSERT_EQ(DIO_ReadAll(2, levels), OLVANE_ERROR_NO_DEVICE);
    EXPECT_EQ(GetDevices(), 0b11u);
    EXPECT_EQ(GetDevices(), 0b11u);
    auto opened = olvane::bench::openBench(bench.location(), false);
    ASSERT_TRUE(opened.mapping);
    const auto &layout = opened.mapping.layout();
    const auto &statistics = layout.slots[1].statistics;
    using olvane::bench::SlotFunction;
    EXPECT_EQ(statistics.calls[static_cast<std::size_t>(SlotFunction::DIO_ReadAll)], 5u);
    EXPECT_EQ(statistics.calls[static_cast<std::size_t>(SlotFunction::DIO_Write1)], 1u);
    EXPECT_EQ(statistics.calls[static_cast<std::size_t>(SlotFunction::DIO_Configure)], 0u);
    EXPECT_EQ(layout.slots[0].statistics.calls[static_cast<std::size_t>(SlotFunction::DIO_ReadAll)],
              0u);
    // GetDevices names no board, so its calls are counted in the bench's header and not in a slot.
    EXPECT_EQ(layout.header.getDevicesCalls, 2u);
    // The head counts the reads stamped so far. Five reads fill entries 0 to 4, so the latest
    // stamp is in entry 4.
    EXPECT_EQ(statistics.readRingHead, 5u);
    EXPECT_EQ(statistics.lastReadNs, statistics.readRing[4]);
    // Equality is allowed here and below, because two readings of the clock may return the same
    // value.
    EXPECT_LE(statistics.readRing[0], statistics.readRing[4]);
    EXPECT_LE(statistics.lastReadNs, olvane::bench::monotonicNs());
}

} // namespace
