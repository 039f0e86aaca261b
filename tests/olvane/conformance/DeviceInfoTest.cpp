// SPDX-License-Identifier: MIT
// Which boards a rig holds and what the library says about them: a fresh rig's board, the
// device mask, and the copying of names.
#include "RigTest.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace conformance {
namespace {

class DeviceInfo : public RigTest {};

TEST_P(DeviceInfo, FreshRigHoldsOneSimulatedBoardAtIndexZeroWithInputsPulledUp) {
    EXPECT_EQ(GetDevices(), 0x01u);
    uint32_t productId = 0;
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
    const SlotView board = rig().observe(0);
    EXPECT_EQ(board.directionMask, 0);
    EXPECT_EQ(board.tristate, 0);
    for (uint8_t latch : board.latches) {
        EXPECT_EQ(latch, 0);
    }
}

TEST_P(DeviceInfo, MaskHasOneBitPerOccupiedSlot) {
    rig().plug(3, 1, "three");
    rig().plug(7, 2, "seven");
    EXPECT_EQ(GetDevices(), 0b1000'1001u);
    rig().unplug(0);
    rig().unplug(7);
    EXPECT_EQ(GetDevices(), 0b0000'1000u);
}

TEST_P(DeviceInfo, ReservedArgumentsAreIgnored) {
    int reserved = 7;
    uint32_t productId = 0;
    uint32_t length = 256;
    char name[256];
    EXPECT_EQ(QueryDeviceInfo(0, &productId, &length, name, &reserved, &reserved), OLVANE_OK);
    EXPECT_EQ(reserved, 7);
}

INSTANTIATE_TEST_SUITE_P(EveryRig, DeviceInfo, onEveryRig(), rigName);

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

class NameCopy : public RigCaseTest<NameCase> {};

TEST_P(NameCopy, CopiesAtMostTheCapacityWithoutTerminatorAndReportsTheCount) {
    const NameCase c = testCase();
    std::string name;
    for (std::size_t i = 0; i < c.nameLength; ++i) {
        name += static_cast<char>('a' + i % 26);
    }
    rig().plug(2, 0xCAFE0001, name);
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
    for (std::size_t i = c.expectedCopied; i < sizeof buffer; ++i) {
        ASSERT_EQ(buffer[i], '#') << "byte " << i << " written beyond the copied name";
    }
}

INSTANTIATE_TEST_SUITE_P(Capacities, NameCopy, onEveryRigWith(kNameCases),
                         rigAndCaseName<NameCase>([](const NameCase &c, std::size_t) {
                             return "Name" + std::to_string(c.nameLength) + "Capacity" +
                                    std::to_string(c.capacity);
                         }));

} // namespace
} // namespace conformance
