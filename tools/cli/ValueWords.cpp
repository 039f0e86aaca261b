// SPDX-License-Identifier: MIT
#include "ValueWords.h"

#include "UsageError.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace cli {

// Turns command-line words into numbers, bytes and levels, and numbers back into text. The two
// number parsers return empty for a word they refuse, while parseByte and parseLevel, which build
// on parseUnsigned and isWord, throw a UsageError that quotes the word. Nothing is kept between
// calls.
bool isWord(std::string_view word, std::string_view expected) {
    return std::equal(word.begin(), word.end(), expected.begin(), expected.end(),
                      [](char given, char wanted) {
                          return std::tolower(static_cast<unsigned char>(given)) == wanted;
                      });
}

std::optional<uint64_t> parseUnsigned(const std::string &word) {
    // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge value, so the
    // first character must be a digit.
    if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0]))) {
        return std::nullopt;
    }
    // Base 10 is passed outright so that "010" is ten, not octal eight; a bare "0x" is read as
    // decimal and refused at the x.
    const bool hexadecimal =
        word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(word.c_str(), &end, hexadecimal ? 16 : 10);
    if (errno != 0 || end == word.c_str() || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parsePositiveNumber(const std::string &word, double maximum) {
    errno = 0;
    char *end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    // NaN compares false with both bounds, so only the isfinite test refuses it.
    if (word.empty() || errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0 ||
        value > maximum) {
        return std::nullopt;
    }
    return value;
}

uint8_t parseByte(const std::string &word) {
    const auto value = parseUnsigned(word);
    if (!value || *value > 0xFF) {
        throw UsageError("bad byte '" + word + "': expected 0 to 255 or 0x00 to 0xff");
    }
    return static_cast<uint8_t>(*value);
}

bool parseLevel(const std::string &word) {
    if (isWord(word, "high") || word == "1") {
        return true;
    }
    if (isWord(word, "low") || word == "0") {
        return false;
    }
    throw UsageError("bad level '" + word + "': expected high or low");
}

std::string numberText(double value) {
    // The shortest digits that read back as the same number, in fixed notation: printf's %g
    // would give 3.1536e+07, and %f six decimals whether they are needed or not. The longest
    // double so written, the smallest subnormal, takes 326 characters.
    std::array<char, 400> text{};
    // to_chars writes no terminating null, so the end pointer gives the length.
    char *end =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed).ptr;
    return {text.data(), end};
}

} // namespace cli
