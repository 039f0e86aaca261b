// SPDX-License-Identifier: MIT
// The default index stays with the board of its first success on a bench: boards plugged
// in beside it do not take it away, its slot emptied makes every call fail and change
// nothing, and a board plugged back into that slot is named by it again. Each bench, a
// replaced one included, has a binding of its own, shared by every thread of the process.
#include "BenchFixture.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kDefault = OLVANE_DEFAULT_DEVICE_INDEX;

// Inputs that tell the boards apart: board s reads s+1 in every port.
std::array<uint8_t, 6> inputsOf(std::size_t slot) {
    std::array<uint8_t, 6> inputs{};
    inputs.fill(static_cast<uint8_t>(slot + 1));
    return inputs;
}

void plugDistinct(BenchFixture &bench, std::size_t slot) {
    bench.plug(slot, static_cast<uint32_t>(0x100 + slot), "board " + std::to_string(slot));
    bench.setInputs(slot, inputsOf(slot));
}

// The board that the default index reads now, by its inputs; -1 when the read fails.
int readsBoard() {
    uint8_t levels[6] = {};
    if (DIO_ReadAll(kDefault, levels) != OLVANE_OK) {
        return -1;
    }
    return levels[0] - 1;
}

// Every slot-directed function with the default index, each expected to fail with
// `status`, writing nothing and changing nothing on the bench.
void expectEveryCallFailsUntouched(const BenchFixture &bench, uint32_t status) {
    const BenchFixture::ChangeableState before = bench.changeableState();
    MarkedOutputs out;
    const uint16_t mask = OLVANE_ALL_PORTS_MASK;
    const uint8_t data[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    EXPECT_EQ(DIO_ReadAll(kDefault, out.levels), status);
    EXPECT_EQ(QueryDeviceInfo(kDefault, &out.productId, &out.length, out.name, nullptr, nullptr),
              status);
    EXPECT_EQ(DIO_Configure(kDefault, -1, &mask, data), status);
    EXPECT_EQ(DIO_Write1(kDefault, 3, -1), status);
    out.ExpectUntouched();
    EXPECT_TRUE(bench.changeableState() == before) << "a failing call changed the bench";
}

TEST(DefaultIndexBinding, StaysWithItsBoardWhenAnotherIsPluggedIn) {
    BenchFixture bench;
    bench.setInputs(0, inputsOf(0));
    ASSERT_EQ(readsBoard(), 0);
    plugDistinct(bench, 3);

    EXPECT_EQ(readsBoard(), 0);
    const uint16_t mask = 0x01;
    const uint8_t data[6] = {0xF0, 0, 0, 0, 0, 0};
    EXPECT_EQ(DIO_Configure(kDefault, 0, &mask, data), OLVANE_OK);
    EXPECT_EQ(DIO_Write1(kDefault, 0, -1), OLVANE_OK);
    MarkedOutputs out;
    EXPECT_EQ(QueryDeviceInfo(kDefault, &out.productId, &out.length, out.name, nullptr, nullptr),
              OLVANE_OK);
    EXPECT_EQ(out.productId, olvane::bench::kDefaultProductId);

    const auto boards = bench.boards();
    EXPECT_EQ(boards[0].latches[0], 0xF1);
    EXPECT_EQ(boards[0].directionMask, 0x01);
    EXPECT_EQ(boards[3].latches[0], 0x00) << "the board plugged in later was written";
    EXPECT_EQ(boards[3].directionMask, 0x00);
}

TEST(DefaultIndexBinding, EmptiedSlotFailsAndChangesNothingUntilABoardIsBackInIt) {
    BenchFixture bench;
    bench.unplug(0);
    plugDistinct(bench, 2);
    ASSERT_EQ(readsBoard(), 2);

    bench.unplug(2);
    expectEveryCallFailsUntouched(bench, OLVANE_ERROR_NO_DEVICE);
    // Another board, even the only one, is not the bound board.
    plugDistinct(bench, 5);
    expectEveryCallFailsUntouched(bench, OLVANE_ERROR_NO_DEVICE);

    plugDistinct(bench, 2);
    EXPECT_EQ(readsBoard(), 2);
}

TEST(DefaultIndexBinding, FailedCallsBindNothing) {
    BenchFixture bench;
    plugDistinct(bench, 4);
    // Two boards: no unique one, so no binding.
    expectEveryCallFailsUntouched(bench, OLVANE_ERROR_NO_UNIQUE_DEVICE);
    bench.unplug(0);
    // One board, but calls refused for their arguments.
    uint8_t levels[6];
    EXPECT_EQ(DIO_Write1(kDefault, 48, -1), OLVANE_ERROR_BAD_LINE);
    EXPECT_EQ(DIO_ReadAll(kDefault, nullptr), OLVANE_ERROR_NULL_POINTER);
    plugDistinct(bench, 6);
    expectEveryCallFailsUntouched(bench, OLVANE_ERROR_NO_UNIQUE_DEVICE);

    bench.unplug(4);
    EXPECT_EQ(DIO_ReadAll(kDefault, levels), OLVANE_OK);
    EXPECT_EQ(readsBoard(), 6);
}

TEST(DefaultIndexBinding, BelongsToTheBenchItWasMadeOn) {
    BenchFixture first;
    first.setInputs(0, inputsOf(0));
    ASSERT_EQ(readsBoard(), 0);
    plugDistinct(first, 1);
    {
        BenchFixture second; // OLVANE_BENCH now names a bench of two boards
        plugDistinct(second, 7);
        expectEveryCallFailsUntouched(second, OLVANE_ERROR_NO_UNIQUE_DEVICE);
    }
    // Back on the first bench, the binding made there still holds.
    EXPECT_EQ(readsBoard(), 0);
}

TEST(DefaultIndexBinding, ReplacedBenchStartsUnbound) {
    BenchFixture bench;
    bench.unplug(0);
    plugDistinct(bench, 3);
    ASSERT_EQ(readsBoard(), 3);

    // As olvanectl reset does: the new bench holds the default board at slot 0 alone.
    ASSERT_TRUE(olvane::bench::recreateBench(bench.location()).mapping);
    bench.setInputs(0, inputsOf(0));
    EXPECT_EQ(readsBoard(), 0);
    plugDistinct(bench, 3);
    EXPECT_EQ(readsBoard(), 0);
}

TEST(DefaultIndexBinding, IsSharedByEveryThreadOfTheProcess) {
    BenchFixture bench;
    bench.setInputs(0, inputsOf(0));
    ASSERT_EQ(readsBoard(), 0);
    plugDistinct(bench, 5);
    // A new thread maps the bench afresh, and finds the default index already bound.
    int readByThread = -2;
    std::thread([&readByThread] { readByThread = readsBoard(); }).join();
    EXPECT_EQ(readByThread, 0);
}

} // namespace
