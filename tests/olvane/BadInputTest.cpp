// SPDX-License-Identifier: MIT
// Every kind of bad input to each function: its own status, no change to the bench (not
// even a call count), and nothing written through any out pointer, checked with marker
// bytes in and just behind every buffer.
#include "BenchFixture.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr uint8_t kMarker = 0xA5;

// The out buffers of all functions, each one longer than any call may write. Compared
// member by member: the padding between them holds no value to compare.
struct Buffers {
    uint8_t levels[7]{};
    uint32_t productId[2]{};
    uint32_t nameLength[2]{};
    char name[257]{};

    Buffers() {
        std::memset(levels, kMarker, sizeof levels);
        std::memset(productId, kMarker, sizeof productId);
        std::memset(nameLength, kMarker, sizeof nameLength);
        std::memset(name, kMarker, sizeof name);
        nameLength[0] = 256; // the capacity passed in
    }

    bool operator==(const Buffers &) const = default;
};

struct BadCall {
    const char *description;
    uint32_t expectedStatus;
    std::function<uint32_t(Buffers &)> call;
};

const uint16_t kGoodMask = OLVANE_ALL_PORTS_MASK;
const uint8_t kGoodData[6] = {1, 2, 3, 4, 5, 6};

uint32_t readAll(int32_t index, Buffers &b) {
    return DIO_ReadAll(index, b.levels);
}
uint32_t query(int32_t index, Buffers &b) {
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
                         [index](Buffers &b) { return readAll(index, b); }});
        calls.push_back({"index out of range", OLVANE_ERROR_BAD_INDEX,
                         [index](Buffers &b) { return query(index, b); }});
        calls.push_back({"index out of range", OLVANE_ERROR_BAD_INDEX, [index](Buffers &) {
                             return DIO_Configure(index, 0, &kGoodMask, kGoodData);
                         }});
        calls.push_back({"index out of range", OLVANE_ERROR_BAD_INDEX,
                         [index](Buffers &) { return DIO_Write1(index, 0, 1); }});
    }
    calls.push_back(
        {"empty slot", OLVANE_ERROR_NO_DEVICE, [](Buffers &b) { return readAll(5, b); }});
    calls.push_back({"empty slot", OLVANE_ERROR_NO_DEVICE, [](Buffers &b) { return query(5, b); }});
    calls.push_back({"empty slot", OLVANE_ERROR_NO_DEVICE,
                     [](Buffers &) { return DIO_Configure(5, 0, &kGoodMask, kGoodData); }});
    calls.push_back(
        {"empty slot", OLVANE_ERROR_NO_DEVICE, [](Buffers &) { return DIO_Write1(5, 0, 1); }});
    // Null pointers, one at a time.
    calls.push_back({"null levels", OLVANE_ERROR_NULL_POINTER,
                     [](Buffers &) { return DIO_ReadAll(0, nullptr); }});
    calls.push_back({"null product id", OLVANE_ERROR_NULL_POINTER, [](Buffers &b) {
                         return QueryDeviceInfo(0, nullptr, b.nameLength, b.name, nullptr, nullptr);
                     }});
    calls.push_back({"null name length", OLVANE_ERROR_NULL_POINTER, [](Buffers &b) {
                         return QueryDeviceInfo(0, b.productId, nullptr, b.name, nullptr, nullptr);
                     }});
    calls.push_back({"null name", OLVANE_ERROR_NULL_POINTER, [](Buffers &b) {
                         return QueryDeviceInfo(0, b.productId, b.nameLength, nullptr, nullptr,
                                                nullptr);
                     }});
    calls.push_back({"null mask", OLVANE_ERROR_NULL_POINTER,
                     [](Buffers &) { return DIO_Configure(0, 0, nullptr, kGoodData); }});
    calls.push_back({"null data", OLVANE_ERROR_NULL_POINTER,
                     [](Buffers &) { return DIO_Configure(0, 0, &kGoodMask, nullptr); }});
    // Lines outside 0 to 47.
    for (const int32_t line : {-1, 48, 64, INT32_MIN, INT32_MAX}) {
        calls.push_back({"line out of range", OLVANE_ERROR_BAD_LINE,
                         [line](Buffers &) { return DIO_Write1(0, line, 1); }});
    }
    // Each of mask bits 6 to 15, alone and beside valid bits.
    for (unsigned bit = 6; bit < 16; ++bit) {
        const auto alone = static_cast<uint16_t>(1u << bit);
        calls.push_back({"mask bit above port 5", OLVANE_ERROR_BAD_MASK,
                         [alone](Buffers &) { return configureMask(alone); }});
        calls.push_back({"mask bit above port 5", OLVANE_ERROR_BAD_MASK, [alone](Buffers &) {
                             return configureMask(
                                 static_cast<uint16_t>(alone | OLVANE_ALL_PORTS_MASK));
                         }});
    }
    return calls;
}

class BadInput : public testing::TestWithParam<BadCall> {};

TEST_P(BadInput, FailsWithItsStatusChangingAndWritingNothing) {
    const BadCall &c = GetParam();
    BenchFixture bench;
    // Give the board state that a stray write would disturb.
    const uint8_t latches[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const uint16_t mask = 0x15;
    ASSERT_EQ(DIO_Configure(0, 0, &mask, latches), OLVANE_OK);
    const BenchFixture::ChangeableState before = bench.changeableState();

    Buffers buffers;
    EXPECT_EQ(c.call(buffers), c.expectedStatus) << c.description;

    const Buffers untouched;
    EXPECT_TRUE(buffers == untouched) << c.description << ": an out buffer was written";
    EXPECT_TRUE(bench.changeableState() == before) << c.description << ": the bench changed";
}

INSTANTIATE_TEST_SUITE_P(EveryFunction, BadInput, testing::ValuesIn(badCalls()));

} // namespace
