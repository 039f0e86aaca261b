// SPDX-License-Identifier: MIT
// A board's name, bytes read as Latin-1, in the UTF-8 that a Sparkplug String needs.
#include <Latin1Text.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Latin1Text, EveryByteBecomesItsCharacterInUtf8) {
    struct Case {
        std::string bytes;
        std::string utf8;
    };
    const Case cases[] = {
        {"", ""},
        {"Rig 7", "Rig 7"},
        {std::string("a\0b", 3), std::string("a\0b", 3)}, // a zero byte is a character too
        {"\x7F", "\x7F"},
        {"\x80", "\xC2\x80"},
        {"\xBF", "\xC2\xBF"},
        {"\xC0", "\xC3\x80"},
        {"caf\xE9", "caf\xC3\xA9"},
        {"\xFF\xFF", "\xC3\xBF\xC3\xBF"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sparkplug::utf8FromLatin1(c.bytes), c.utf8);
    }
}

} // namespace
