// SPDX-License-Identifier: MIT
// Names of ports and lines, both ways: every line's name parses back to the line, and
// words that are not a line or port are refused.
#include "BoardNames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Parsing each name back to its own index also proves the names distinct, since two lines with one
// name could not both return. The plain decimal index must be accepted too.
TEST(BoardNames, EveryLineAndPortNameParsesBackToItself) {
    for (std::size_t line = 0; line < OLVANE_LINE_COUNT; ++line) {
        EXPECT_EQ(board::parseLine(board::lineName(line)), line) << board::lineName(line);
        EXPECT_EQ(board::parseLine(std::to_string(line)), line);
    }
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        EXPECT_EQ(board::parsePort(board::portName(port)), port);
        EXPECT_EQ(board::parsePort(std::to_string(port)), port);
    }
}

TEST(BoardNames, NamesFollowPortThenBit) {
    EXPECT_EQ(board::lineName(0), "A0.0");
    EXPECT_EQ(board::lineName(26), "A1.2");
    EXPECT_EQ(board::lineName(47), "C1.7");
    EXPECT_EQ(board::lineWireName(9), "B0_1");
    EXPECT_EQ(board::lineWireName(47), "C1_7");
    EXPECT_EQ(board::portOutputWireName(0), "A0_out");
    EXPECT_EQ(board::portOutputWireName(5), "C1_out");
}

struct LineWord {
    const char *word = nullptr;
    // Empty when the word must be refused.
    std::optional<std::size_t> line;
};

// Lower case and leading zeros are accepted; spaces, signs, a hex prefix and the wire name's
// underscore are not. 48 and A1.8 are the first values past the last line and the last bit.
TEST(BoardNames, ParseLineTakesNumbersAndNamesOnly) {
    const LineWord cases[] = {
        {"a1.2", 26},
        {"C1.7", 47},
        {"007", 7},
        {"48", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"A1.8", std::nullopt},
        {"A1.", std::nullopt},
        {".2", std::nullopt},
        {"A1.22", std::nullopt},
        {"D0.1", std::nullopt},
        {"A1_2", std::nullopt},
        {" 1", std::nullopt},
        {"0x1", std::nullopt},
        {"A1.2 ", std::nullopt},
        {"1000", std::nullopt},
    };
    for (const LineWord &c : cases) {
        EXPECT_EQ(board::parseLine(c.word), c.line) << "'" << c.word << "'";
    }
}

TEST(BoardNames, ParsePortTakesNamesAndNumbersOnly) {
    EXPECT_EQ(board::parsePort("c1"), 5u);
    // 6 is the first number past the last port, and a line name such as A0.0 does not pass for its
    // port.
    for (const char *word : {"6", "D0", "A", "A0.0", "", "A00", "-0"}) {
        EXPECT_EQ(board::parsePort(word), std::nullopt) << "'" << word << "'";
    }
}

} // namespace
