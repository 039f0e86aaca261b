// SPDX-License-Identifier: MIT
#include "ValueWords.h"

#include "UsageError.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace cli {

std::optional<uint64_t> parseUnsigned(const std::string &word) {
    // strtoull would skip leading spaces and accept a sign, reading "-1" as 2^64 - 1, so the word
    // must start with a digit.
    if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0]))) {
        return std::nullopt;
    }
    // Base 10 otherwise, so "010" is ten, not octal eight. A bare "0x" stops at the x and is
    // refused.
    const bool hexadecimal =
        word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(word.c_str(), &end, hexadecimal ? 16 : 10);
    // errno catches a number beyond 64 bits, *end trailing characters as in "12a".
    if (errno != 0 || end == word.c_str() || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parsePositiveNumber(const std::string &word, double maximum) {
    errno = 0;
    char *end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    // strtod also reads "inf" and "nan", and a NaN would pass both range comparisons, hence
    // isfinite.
    if (word.empty() || errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0 ||
        value > maximum) {
        return std::nullopt;
    }
    return value;
}

uint8_t parseByte(const std::string &word) {
    const auto value = parseUnsigned(word);
    // Checked before the cast, which would turn 256 into 0.
    if (!value || *value > 0xFF) {
        throw UsageError("bad byte '" + word + "': expected 0 to 255 or 0x00 to 0xff");
    }
    return static_cast<uint8_t>(*value);
}

bool parseLevel(const std::string &word) {
    if (word == "high" || word == "1") {
        return true;
    }
    if (word == "low" || word == "0") {
        return false;
    }
    throw UsageError("bad level '" + word + "': expected high or low");
}

} // namespace cli
