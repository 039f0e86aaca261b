// SPDX-License-Identifier: MIT
// The change lines that scripts read from `olvanectl record` and `marrowgate-dio monitor`,
// word for word, and the levels they are made from: which bit of the port data is which
// line, both ways.
#include "ChangeLines.h"
#include "BoardLevels.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using board::PortBytes;

TEST(ChangeLines, TheTimeIsSecondsToTheMicrosecond) {
    const struct {
        uint64_t sinceStartUs;
        const char *text;
    } cases[] = {
        {0, "0.000000"},
        {12'345, "0.012345"},
        {1'000'000, "1.000000"},
        {86'400'000'001, "86400.000001"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(board::changeTime(c.sinceStartUs), c.text) << c.sinceStartUs;
    }
}

TEST(ChangeLines, OneLinePerDifferenceInPortAndLineOrder) {
    std::string text;
    board::appendDirectionChanges(text, "0.5", 0b000001, 0b100010); // A0 in; B0, C1 out
    board::appendTristateChange(text, "0.5", false, true);
    // Line 0 (A0.0) falls, line 26 (A1.2) rises, line 47 (C1.7) rises.
    board::appendLevelChanges(text, "0.5", PortBytes{0x01, 0, 0, 0x00, 0, 0x00},
                              PortBytes{0x00, 0, 0, 0x04, 0, 0x80});
    EXPECT_EQ(text, "0.5 A0 input\n"
                    "0.5 B0 output\n"
                    "0.5 C1 output\n"
                    "0.5 tristate on\n"
                    "0.5 A0.0 low\n"
                    "0.5 A1.2 high\n"
                    "0.5 C1.7 high\n");
}

TEST(ChangeLines, NothingWhereNothingChanged) {
    std::string text = "kept\n";
    const PortBytes levels{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc};
    board::appendDirectionChanges(text, "1.0", 0x3F, 0x3F);
    board::appendTristateChange(text, "1.0", true, true);
    board::appendLevelChanges(text, "1.0", levels, levels);
    EXPECT_EQ(text, "kept\n");
}

TEST(BoardLevels, LineNIsBitNOfTheWordAndBitNMod8OfByteNDiv8) {
    for (std::size_t line = 0; line < OLVANE_LINE_COUNT; ++line) {
        const PortBytes ports = board::portsOf(uint64_t{1} << line);
        EXPECT_EQ(ports[line / 8], 1u << (line % 8)) << line;
        EXPECT_EQ(board::linesOf(ports), uint64_t{1} << line) << line;
        for (std::size_t other = 0; other < OLVANE_LINE_COUNT; ++other) {
            EXPECT_EQ(board::lineLevel(ports, other), other == line) << line << " " << other;
        }
    }
    // Bits above the 48 lines belong to no port.
    EXPECT_EQ(board::portsOf(~uint64_t{0}), PortBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(BoardLevels, BitsShowBit7First) {
    EXPECT_EQ(board::bits(0xA5), "10100101");
    EXPECT_EQ(board::bits(0x01), "00000001");
    EXPECT_EQ(board::bits(0x80), "10000000");
}

} // namespace
