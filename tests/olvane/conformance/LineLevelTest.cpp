// SPDX-License-Identifier: MIT
// What a line reads under every combination of its port's direction, tristate, its latch
// and what the outside world drives on it.
#include "RigTest.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>

namespace conformance {
namespace {

// Checks what DIO_ReadAll reports and what DIO_Write1 and DIO_Configure store. The table test
// drives the inputs from outside, sets direction, tristate and latches in one DIO_Configure call,
// then reads all six ports back. The fixed tests after it cover mixed bits within a port, single
// latch writes in both directions and nonzero flags. They look at latches and tristate through
// observe(), since levels alone hide the latch of an undriven port.
struct LevelCase {
    bool output;
    bool tristate;
    bool latch;
    bool input;
    bool expectedHigh;
};

// Only an output with tristate off shows its latch; everything else floats to its input.
constexpr LevelCase kLevelCases[] = {
    {false, false, false, false, false}, {false, false, false, true, true},
    {false, false, true, false, false},  {false, false, true, true, true},
    {false, true, false, false, false},  {false, true, false, true, true},
    {false, true, true, false, false},   {false, true, true, true, true},
    {true, false, false, false, false},  {true, false, false, true, false},
    {true, false, true, false, true},    {true, false, true, true, true},
    {true, true, false, false, false},   {true, true, false, true, true},
    {true, true, true, false, false},    {true, true, true, true, true},
};

class LineLevel : public RigCaseTest<LevelCase> {};

// One rig serves all six rounds. Each round's DIO_Configure replaces the mask and all six latches,
// so the port tested before goes back to being an input.
TEST_P(LineLevel, FollowsLatchOnlyWhileDrivingOtherwiseInput) {
    const LevelCase c = testCase();
    for (std::size_t port = 0; port < 6; ++port) {
        // The port under test gets the case's values on every line; the others get the
        // opposite, to show that one port's settings do not leak into another.
        const uint8_t latch = c.latch ? 0xFF : 0x00;
        const uint8_t input = c.input ? 0xFF : 0x00;
        PortBytes latches{}, inputs{};
        for (std::size_t other = 0; other < 6; ++other) {
            latches[other] = other == port ? latch : static_cast<uint8_t>(~latch);
            inputs[other] = other == port ? input : static_cast<uint8_t>(~input);
        }
        rig().driveInputs(0, inputs);
        // At most one bit is set: port 3 as an output gives 0x08, and an input case gives 0.
        const auto mask = static_cast<uint16_t>(c.output ? 1u << port : 0u);
        ASSERT_EQ(DIO_Configure(0, c.tristate ? -1 : 0, &mask, latches.data()), OLVANE_OK);
        uint8_t levels[6] = {};
        ASSERT_EQ(DIO_ReadAll(0, levels), OLVANE_OK);
        EXPECT_EQ(levels[port], c.expectedHigh ? 0xFF : 0x00) << "port " << port;
        // The mask leaves these ports as inputs, so they must read their own inverted input
        // whatever the case's tristate and latch.
        for (std::size_t other = 0; other < 6; ++other) {
            if (other != port) {
                EXPECT_EQ(levels[other], inputs[other]) << "port " << other << " is an input";
            }
        }
    }
}

// Sixteen cases on each rig kind, with names like Bench_OutputDrivenLatch1Input0. Driven only
// means tristate off, so it appears for input ports too.
INSTANTIATE_TEST_SUITE_P(AllCombinations, LineLevel, onEveryRigWith(kLevelCases),
                         rigAndCaseName<LevelCase>([](const LevelCase &c, std::size_t) {
                             return std::string(c.output ? "Output" : "Input") +
                                    (c.tristate ? "Tristate" : "Driven") +
                                    (c.latch ? "Latch1" : "Latch0") +
                                    (c.input ? "Input1" : "Input0");
                         }));

class LineLevelOnEveryRig : public RigTest {};

TEST_P(LineLevelOnEveryRig, LinesOfOnePortMixLatchAndInputBitByBit) {
    rig().driveInputs(0, {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F});
    const uint16_t mask = 0b101010; // B0, A1, C1 are outputs
    // Against the input 0x0F, 0x3C covers the four pairings: bits 0-1 are high only in the input,
    // 4-5 only in the latch, 2-3 in both and 6-7 in neither.
    const uint8_t latches[6] = {0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C};
    ASSERT_EQ(DIO_Configure(0, 0, &mask, latches), OLVANE_OK);
    uint8_t levels[7] = {0, 0, 0, 0, 0, 0, 0xA5};
    ASSERT_EQ(DIO_ReadAll(0, levels), OLVANE_OK);
    const uint8_t expected[7] = {0x0F, 0x3C, 0x0F, 0x3C, 0x0F, 0x3C, 0xA5};
    EXPECT_EQ(std::memcmp(levels, expected, 7), 0) << "six bytes written, the seventh untouched";
}

// DIO_Write1 sets exactly its one latch bit, whatever the direction of the port: an
// input port's latch changes too, unseen until the port becomes an output.
TEST_P(LineLevelOnEveryRig, WriteOneSetsExactlyOneLatchBitInEveryDirection) {
    for (const bool output : {false, true}) {
        // The reference is good only until the next renewRig() destroys this rig.
        Rig &board = renewRig();
        const uint16_t mask = output ? OLVANE_ALL_PORTS_MASK : 0;
        const uint8_t zeros[6] = {};
        ASSERT_EQ(DIO_Configure(0, 0, &mask, zeros), OLVANE_OK);
        for (int32_t line = 0; line < 48; ++line) {
            ASSERT_EQ(DIO_Write1(0, line, -1), OLVANE_OK);
            const PortBytes latches = board.observe(0).latches;
            for (int32_t other = 0; other < 48; ++other) {
                const bool high = ((latches[other / 8] >> (other % 8)) & 1) != 0;
                EXPECT_EQ(high, other == line) << "after writing line " << line << " high";
            }
            if (output) {
                uint8_t levels[6];
                ASSERT_EQ(DIO_ReadAll(0, levels), OLVANE_OK);
                EXPECT_EQ(std::memcmp(levels, latches.data(), 6), 0);
            }
            // Cleared again so that the next round finds a single high bit; the count after the
            // loop confirms that no latch stayed set.
            ASSERT_EQ(DIO_Write1(0, line, 0), OLVANE_OK);
        }
        const PortBytes latches = board.observe(0).latches;
        EXPECT_EQ(std::count(latches.begin(), latches.end(), 0), 6);
    }
}

TEST_P(LineLevelOnEveryRig, AnyNonzeroLevelOrTristateFlagCountsAsOn) {
    for (const int32_t level : {1, -1, 2, INT32_MIN, INT32_MAX}) {
        // Back to low first, so that each level has to raise the bit itself. 2 and INT32_MIN have
        // a clear lowest bit, so a check of that bit alone would miss them.
        ASSERT_EQ(DIO_Write1(0, 13, 0), OLVANE_OK);
        ASSERT_EQ(DIO_Write1(0, 13, level), OLVANE_OK);
        EXPECT_EQ(rig().observe(0).latches[1], 0x20) << "level " << level;
    }
    const uint16_t mask = OLVANE_ALL_PORTS_MASK;
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    for (const int32_t flag : {1, -1, INT32_MIN}) {
        ASSERT_EQ(DIO_Configure(0, flag, &mask, data), OLVANE_OK);
        // The board must keep 1, not the flag as passed.
        EXPECT_EQ(rig().observe(0).tristate, 1) << "flag " << flag;
        uint8_t levels[6];
        ASSERT_EQ(DIO_ReadAll(0, levels), OLVANE_OK);
        EXPECT_EQ(levels[0], 0xFF) << "tristated outputs float to the pulled-up inputs";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRig, LineLevelOnEveryRig, onEveryRig(), rigName);

} // namespace
} // namespace conformance
