// SPDX-License-Identifier: MIT
// The default index: it reaches the only board, wherever it sits, and fails with none or
// several. Then it stays with the board of its first success: boards plugged in beside it
// do not take it away, its slot emptied makes every call fail and change nothing, and a
// board plugged back into that slot is named by it again. The binding is shared by every
// thread of the process.
#include "DefaultIndexChecks.h"
#include "RigTest.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace conformance {
namespace {

struct BoardCountCase {
    const char *description;
    std::vector<std::size_t> occupied;
    uint32_t expectedStatus;
};

void PrintTo(const BoardCountCase &c, std::ostream *out) {
    *out << c.description;
}

const BoardCountCase kBoardCountCases[] = {
    {"NoBoard", {}, OLVANE_ERROR_NO_UNIQUE_DEVICE},
    {"OneBoardAtZero", {0}, OLVANE_OK},
    {"OneBoardAtSix", {6}, OLVANE_OK},
    {"TwoBoards", {1, 4}, OLVANE_ERROR_NO_UNIQUE_DEVICE},
};

class DefaultIndex : public RigCaseTest<BoardCountCase> {};

// With exactly one board the default index reaches it wherever it sits; with none or
// several every function fails and nothing changes.
TEST_P(DefaultIndex, ReachesTheOnlyBoardOrFailsAndChangesNothing) {
    const BoardCountCase &c = testCase();
    rig().unplug(0);
    for (std::size_t slot : c.occupied) {
        rig().plug(slot, static_cast<uint32_t>(0x100 + slot), "board " + std::to_string(slot));
    }
    const RigState before = rig().state();
    const uint16_t mask = 0x01;
    const uint8_t data[6] = {0x81, 0, 0, 0, 0, 0};
    MarkedBuffers out;

    EXPECT_EQ(DIO_Configure(kDefault, 0, &mask, data), c.expectedStatus);
    EXPECT_EQ(DIO_Write1(kDefault, 1, -1), c.expectedStatus);
    EXPECT_EQ(DIO_ReadAll(kDefault, out.levels), c.expectedStatus);
    EXPECT_EQ(QueryDeviceInfo(kDefault, out.productId, out.nameLength, out.name, nullptr, nullptr),
              c.expectedStatus);

    if (c.expectedStatus == OLVANE_OK) {
        const std::size_t slot = c.occupied.front();
        EXPECT_EQ(out.levels[0], 0x83);
        EXPECT_EQ(out.levels[6], kMarker);
        EXPECT_EQ(out.productId[0], 0x100 + slot);
        EXPECT_EQ(std::string(out.name, out.nameLength[0]), "board " + std::to_string(slot));
        const SlotView after = rig().observe(slot);
        EXPECT_EQ(after.latches[0], 0x83);
        EXPECT_EQ(after.directionMask, 0x01);
    } else {
        EXPECT_EQ(rig().state(), before);
        EXPECT_TRUE(out.untouched()) << "a failing call wrote an out buffer";
    }
}

INSTANTIATE_TEST_SUITE_P(BoardCounts, DefaultIndex, onEveryRigWith(kBoardCountCases),
                         rigAndCaseName<BoardCountCase>([](const BoardCountCase &c, std::size_t) {
                             return std::string(c.description);
                         }));

class DefaultIndexBinding : public RigTest {};

TEST_P(DefaultIndexBinding, StaysWithItsBoardWhenAnotherIsPluggedIn) {
    rig().driveInputs(0, inputsOf(0));
    ASSERT_EQ(readsBoard(), 0);
    plugDistinct(rig(), 3);

    EXPECT_EQ(readsBoard(), 0);
    const uint16_t mask = 0x01;
    const uint8_t data[6] = {0xF0, 0, 0, 0, 0, 0};
    EXPECT_EQ(DIO_Configure(kDefault, 0, &mask, data), OLVANE_OK);
    EXPECT_EQ(DIO_Write1(kDefault, 0, -1), OLVANE_OK);
    MarkedBuffers out;
    EXPECT_EQ(QueryDeviceInfo(kDefault, out.productId, out.nameLength, out.name, nullptr, nullptr),
              OLVANE_OK);
    EXPECT_EQ(out.productId[0], OLVANE_MARROWGATE_PRODUCT_ID);

    const SlotView bound = rig().observe(0);
    EXPECT_EQ(bound.latches[0], 0xF1);
    EXPECT_EQ(bound.directionMask, 0x01);
    const SlotView pluggedLater = rig().observe(3);
    EXPECT_EQ(pluggedLater.latches[0], 0x00) << "the board plugged in later was written";
    EXPECT_EQ(pluggedLater.directionMask, 0x00);
}

TEST_P(DefaultIndexBinding, EmptiedSlotFailsAndChangesNothingUntilABoardIsBackInIt) {
    rig().unplug(0);
    plugDistinct(rig(), 2);
    ASSERT_EQ(readsBoard(), 2);

    rig().unplug(2);
    expectEveryCallFailsUntouched(rig(), OLVANE_ERROR_NO_DEVICE);
    // Another board, even the only one, is not the bound board.
    plugDistinct(rig(), 5);
    expectEveryCallFailsUntouched(rig(), OLVANE_ERROR_NO_DEVICE);

    plugDistinct(rig(), 2);
    EXPECT_EQ(readsBoard(), 2);
}

TEST_P(DefaultIndexBinding, FailedCallsBindNothing) {
    plugDistinct(rig(), 4);
    // Two boards: no unique one, so no binding.
    expectEveryCallFailsUntouched(rig(), OLVANE_ERROR_NO_UNIQUE_DEVICE);
    rig().unplug(0);
    // One board, but calls refused for their arguments.
    uint8_t levels[6];
    EXPECT_EQ(DIO_Write1(kDefault, 48, -1), OLVANE_ERROR_BAD_LINE);
    EXPECT_EQ(DIO_ReadAll(kDefault, nullptr), OLVANE_ERROR_NULL_POINTER);
    plugDistinct(rig(), 6);
    expectEveryCallFailsUntouched(rig(), OLVANE_ERROR_NO_UNIQUE_DEVICE);

    rig().unplug(4);
    EXPECT_EQ(DIO_ReadAll(kDefault, levels), OLVANE_OK);
    EXPECT_EQ(readsBoard(), 6);
}

TEST_P(DefaultIndexBinding, IsSharedByEveryThreadOfTheProcess) {
    rig().driveInputs(0, inputsOf(0));
    ASSERT_EQ(readsBoard(), 0);
    plugDistinct(rig(), 5);
    // A new thread reaches the boards afresh, and finds the default index already bound.
    int readByThread = -2;
    std::thread([&readByThread] { readByThread = readsBoard(); }).join();
    EXPECT_EQ(readByThread, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryRig, DefaultIndexBinding, onEveryRig(), rigName);

} // namespace
} // namespace conformance
