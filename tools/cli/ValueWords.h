// SPDX-License-Identifier: MIT
// Reading numbers and levels from command-line words, and printing numbers, the same way
// in every program. A word is taken in any case (HIGH, High and high are all high); a number
// is printed in plain decimal, never with an exponent (31536000, not 3.1536e+07).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// Whether word is the lower-case word expected, in any case: "HIGH", "High" and "high" are
// all "high".
bool isWord(std::string_view word, std::string_view expected);

// A whole word as an unsigned number: decimal, or hexadecimal after 0x.
std::optional<uint64_t> parseUnsigned(const std::string &word);
// A whole word as a number above 0 and at most maximum, fractions allowed.
std::optional<double> parsePositiveNumber(const std::string &word, double maximum);
// 0 to 255, decimal or 0x hexadecimal; a UsageError otherwise.
uint8_t parseByte(const std::string &word);
// high, low (in any case), 1 or 0; a UsageError otherwise.
bool parseLevel(const std::string &word);

// A number as the programs print it: in plain decimal, with as many digits as it needs and
// no more (31536000, 100000, 0.5, 0.001).
std::string numberText(double value);

} // namespace cli
