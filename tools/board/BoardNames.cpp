// SPDX-License-Identifier: MIT
#include "BoardNames.h"

#include <cctype>

namespace board {

// Turns port and line numbers into names, and typed words back into numbers. A line number splits
// into a port (line / 8) and a bit (line % 8), and parsing a name puts the two together again. The
// parsers answer nullopt for bad text, while the functions that make names use their index
// unchecked, so it must be in range beforehand.
static_assert(OLVANE_LINES_PER_PORT <= 10, "a line's bit is one digit of its name");

namespace {

// A small decimal number made of digits only (no sign, no spaces); nullopt when it is
// anything else or above limit.
std::optional<std::size_t> parseDecimal(std::string_view word, std::size_t limit) {
    // Three digits at most keep the value below 1000, so the sum below cannot overflow. Leading
    // zeros pass: "007" is 7.
    if (word.empty() || word.size() > 3) {
        return std::nullopt;
    }
    std::size_t value = 0;
    for (char c : word) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    if (value > limit) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::size_t> parsePortName(std::string_view word) {
    if (word.size() != 2) {
        return std::nullopt;
    }
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        if (kPortNames[port][0] == letter && kPortNames[port][1] == word[1]) {
            return port;
        }
    }
    return std::nullopt;
}

} // namespace

std::string_view portName(std::size_t port) {
    return kPortNames[port];
}

std::string lineName(std::size_t line) {
    return std::string(portName(line / OLVANE_LINES_PER_PORT)) + '.' +
           static_cast<char>('0' + line % OLVANE_LINES_PER_PORT);
}

std::string lineWireName(std::size_t line) {
    return std::string(portName(line / OLVANE_LINES_PER_PORT)) + '_' +
           static_cast<char>('0' + line % OLVANE_LINES_PER_PORT);
}

std::string portOutputWireName(std::size_t port) {
    return std::string(portName(port)) + "_out";
}

std::optional<std::size_t> parseLine(std::string_view word) {
    // A name holds a letter and a dot, so it can never be taken for a number here.
    if (auto number = parseDecimal(word, OLVANE_LINE_COUNT - 1)) {
        return number;
    }
    const std::size_t dot = word.find('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    auto port = parsePortName(word.substr(0, dot));
    auto bit = parseDecimal(word.substr(dot + 1), OLVANE_LINES_PER_PORT - 1);
    // The size test allows exactly one character after the dot, so "A1.02" is refused although
    // "02" parses as 2.
    if (!port || !bit || word.size() != dot + 2) {
        return std::nullopt;
    }
    // "A1.2" is port 3, bit 2: 3 * 8 + 2 = 26.
    return *port * OLVANE_LINES_PER_PORT + *bit;
}

std::optional<std::size_t> parsePort(std::string_view word) {
    if (auto port = parsePortName(word)) {
        return port;
    }
    return parseDecimal(word, OLVANE_PORT_COUNT - 1);
}

} // namespace board
