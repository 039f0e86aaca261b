// SPDX-License-Identifier: MIT
// Every kind of bad input to each function: its own status, no change to the rig (not even
// a call count), and nothing written through any out pointer, checked with marker bytes in
// and just behind every buffer. Where a call has several faults at once, the status is that
// of the first check in the order index, pointers, line or mask, board.
#include "MarkedBuffers.h"
#include "RigTest.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace conformance {
namespace {

struct BadCall {
    const char *description;
    uint32_t expectedStatus;
    std::function<uint32_t(MarkedBuffers &)> call;
};

void PrintTo(const BadCall &c, std::ostream *out) {
    *out << c.description << ", expecting status " << c.expectedStatus;
}

// The rig's slot 0 holds a board; slot 5 is empty.
constexpr int32_t kEmptySlot = 5;
const uint16_t kGoodMask = OLVANE_ALL_PORTS_MASK;
const uint16_t kBadMask = 0x40;
const uint8_t kGoodData[6] = {1, 2, 3, 4, 5, 6};

uint32_t readAll(int32_t index, MarkedBuffers &b) {
    return DIO_ReadAll(index, b.levels);
}
uint32_t query(int32_t index, MarkedBuffers &b) {
    return QueryDeviceInfo(index, b.productId, b.nameLength, b.name, nullptr, nullptr);
}
uint32_t configureMask(uint16_t mask) {
    return DIO_Configure(0, 0, &mask, kGoodData);
}

std::vector<BadCall> badCalls() {
    std::vector<BadCall> calls;
    // Indices that are neither 0 to 7 nor -3, and an empty slot, for every function.
    for (const int32_t index : {8, -1, -2, -4, 100, INT32_MIN, INT32_MAX}) {
        calls.push_back({"index out of range", OLVANE_ERROR_BAD_INDEX,
                         [index](MarkedBuffers &b) { return readAll(index, b); }});
        calls.push_back({"index out of range", OLVANE_ERROR_BAD_INDEX,
                         [index](MarkedBuffers &b) { return query(index, b); }});
        calls.push_back({"index out of range", OLVANE_ERROR_BAD_INDEX, [index](MarkedBuffers &) {
                             return DIO_Configure(index, 0, &kGoodMask, kGoodData);
                         }});
        calls.push_back({"index out of range", OLVANE_ERROR_BAD_INDEX,
                         [index](MarkedBuffers &) { return DIO_Write1(index, 0, 1); }});
    }
    calls.push_back({"empty slot", OLVANE_ERROR_NO_DEVICE,
                     [](MarkedBuffers &b) { return readAll(kEmptySlot, b); }});
    calls.push_back({"empty slot", OLVANE_ERROR_NO_DEVICE,
                     [](MarkedBuffers &b) { return query(kEmptySlot, b); }});
    calls.push_back({"empty slot", OLVANE_ERROR_NO_DEVICE, [](MarkedBuffers &) {
                         return DIO_Configure(kEmptySlot, 0, &kGoodMask, kGoodData);
                     }});
    calls.push_back({"empty slot", OLVANE_ERROR_NO_DEVICE,
                     [](MarkedBuffers &) { return DIO_Write1(kEmptySlot, 0, 1); }});
    // Null pointers, one at a time.
    calls.push_back({"null levels", OLVANE_ERROR_NULL_POINTER,
                     [](MarkedBuffers &) { return DIO_ReadAll(0, nullptr); }});
    calls.push_back({"null product id", OLVANE_ERROR_NULL_POINTER, [](MarkedBuffers &b) {
                         return QueryDeviceInfo(0, nullptr, b.nameLength, b.name, nullptr, nullptr);
                     }});
    calls.push_back({"null name length", OLVANE_ERROR_NULL_POINTER, [](MarkedBuffers &b) {
                         return QueryDeviceInfo(0, b.productId, nullptr, b.name, nullptr, nullptr);
                     }});
    calls.push_back({"null name", OLVANE_ERROR_NULL_POINTER, [](MarkedBuffers &b) {
                         return QueryDeviceInfo(0, b.productId, b.nameLength, nullptr, nullptr,
                                                nullptr);
                     }});
    calls.push_back({"null mask", OLVANE_ERROR_NULL_POINTER,
                     [](MarkedBuffers &) { return DIO_Configure(0, 0, nullptr, kGoodData); }});
    calls.push_back({"null data", OLVANE_ERROR_NULL_POINTER,
                     [](MarkedBuffers &) { return DIO_Configure(0, 0, &kGoodMask, nullptr); }});
    // Lines outside 0 to 47.
    for (const int32_t line : {-1, 48, 64, INT32_MIN, INT32_MAX}) {
        calls.push_back({"line out of range", OLVANE_ERROR_BAD_LINE,
                         [line](MarkedBuffers &) { return DIO_Write1(0, line, 1); }});
    }
    // Each of mask bits 6 to 15, alone and beside valid bits.
    for (unsigned bit = 6; bit < 16; ++bit) {
        const auto alone = static_cast<uint16_t>(1u << bit);
        calls.push_back({"mask bit above port 5", OLVANE_ERROR_BAD_MASK,
                         [alone](MarkedBuffers &) { return configureMask(alone); }});
        calls.push_back({"mask bit above port 5", OLVANE_ERROR_BAD_MASK, [alone](MarkedBuffers &) {
                             return configureMask(
                                 static_cast<uint16_t>(alone | OLVANE_ALL_PORTS_MASK));
                         }});
    }
    // Two faults at once: the earlier check decides. The index comes before the pointers.
    calls.push_back({"bad index and null levels", OLVANE_ERROR_BAD_INDEX,
                     [](MarkedBuffers &) { return DIO_ReadAll(8, nullptr); }});
    calls.push_back({"bad index and null pointers", OLVANE_ERROR_BAD_INDEX, [](MarkedBuffers &) {
                         return QueryDeviceInfo(-1, nullptr, nullptr, nullptr, nullptr, nullptr);
                     }});
    calls.push_back({"bad index and null mask and data", OLVANE_ERROR_BAD_INDEX,
                     [](MarkedBuffers &) { return DIO_Configure(8, 0, nullptr, nullptr); }});
    // The index before the line or mask.
    calls.push_back({"bad index and bad mask", OLVANE_ERROR_BAD_INDEX,
                     [](MarkedBuffers &) { return DIO_Configure(-2, 0, &kBadMask, kGoodData); }});
    calls.push_back({"bad index and bad line", OLVANE_ERROR_BAD_INDEX,
                     [](MarkedBuffers &) { return DIO_Write1(INT32_MAX, 48, 1); }});
    // The pointers before the mask, and before the board.
    calls.push_back({"bad mask and null data", OLVANE_ERROR_NULL_POINTER,
                     [](MarkedBuffers &) { return DIO_Configure(0, 0, &kBadMask, nullptr); }});
    calls.push_back({"empty slot and null levels", OLVANE_ERROR_NULL_POINTER,
                     [](MarkedBuffers &) { return DIO_ReadAll(kEmptySlot, nullptr); }});
    calls.push_back({"empty slot and null name", OLVANE_ERROR_NULL_POINTER, [](MarkedBuffers &b) {
                         return QueryDeviceInfo(kEmptySlot, b.productId, b.nameLength, nullptr,
                                                nullptr, nullptr);
                     }});
    calls.push_back({"empty slot and null data", OLVANE_ERROR_NULL_POINTER, [](MarkedBuffers &) {
                         return DIO_Configure(kEmptySlot, 0, &kGoodMask, nullptr);
                     }});
    // The line or mask before the board.
    calls.push_back({"empty slot and bad mask", OLVANE_ERROR_BAD_MASK, [](MarkedBuffers &) {
                         return DIO_Configure(kEmptySlot, 0, &kBadMask, kGoodData);
                     }});
    calls.push_back({"empty slot and bad line", OLVANE_ERROR_BAD_LINE,
                     [](MarkedBuffers &) { return DIO_Write1(kEmptySlot, -1, 1); }});
    return calls;
}

class BadInput : public RigCaseTest<BadCall> {};

TEST_P(BadInput, FailsWithItsStatusChangingAndWritingNothing) {
    const BadCall &c = testCase();
    // Give the board state that a stray write would disturb.
    const uint8_t latches[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const uint16_t mask = 0x15;
    ASSERT_EQ(DIO_Configure(0, 0, &mask, latches), OLVANE_OK);
    const RigState before = rig().state();

    MarkedBuffers buffers;
    EXPECT_EQ(c.call(buffers), c.expectedStatus) << c.description;

    EXPECT_TRUE(buffers.untouched()) << c.description << ": an out buffer was written";
    EXPECT_EQ(rig().state(), before) << c.description << ": the rig changed";
}

INSTANTIATE_TEST_SUITE_P(EveryFunction, BadInput, onEveryRigWith(badCalls()),
                         rigAndCaseName<BadCall>([](const BadCall &, std::size_t index) {
                             return std::to_string(index);
                         }));

} // namespace
} // namespace conformance
