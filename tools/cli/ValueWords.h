// SPDX-License-Identifier: MIT
// Reading numbers and levels from command-line words, the same way in every program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

// A whole word as an unsigned number: decimal, or hexadecimal after 0x.
std::optional<uint64_t> parseUnsigned(const std::string &word);
// A whole word as a number above 0 and at most maximum, fractions allowed.
std::optional<double> parsePositiveNumber(const std::string &word, double maximum);
// 0 to 255, decimal or 0x hexadecimal; a UsageError otherwise.
uint8_t parseByte(const std::string &word);
// high, low, 1 or 0; a UsageError otherwise.
bool parseLevel(const std::string &word);

} // namespace cli
