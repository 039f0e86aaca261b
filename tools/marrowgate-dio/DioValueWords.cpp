// SPDX-License-Identifier: MIT
#include "DioValueWords.h"

#include <BoardNames.h>
#include <OLVANE.h>

namespace dio {

int32_t parseDeviceIndex(const std::string &word) {
    // The default index is matched as exact text, ahead of the unsigned parse that handles the
    // others.
    if (word == std::to_string(OLVANE_DEFAULT_DEVICE_INDEX)) {
        return OLVANE_DEFAULT_DEVICE_INDEX;
    }
    const auto value = cli::parseUnsigned(word);
    // Valid indexes have one digit, so the length test refuses longer spellings such as 07 even
    // though their value is in range.
    if (!value || *value >= OLVANE_DEVICE_COUNT || word.size() > 1) {
        throw UsageError("bad index '" + word + "': expected 0 to " +
                         std::to_string(OLVANE_DEVICE_COUNT - 1) + ", or " +
                         std::to_string(OLVANE_DEFAULT_DEVICE_INDEX) + " for the only board");
    }
    return static_cast<int32_t>(*value);
}

std::size_t parseLineArgument(const std::string &word) {
    const auto line = board::parseLine(word);
    if (!line) {
        throw UsageError("bad line '" + word + "': expected 0 to " +
                         std::to_string(OLVANE_LINE_COUNT - 1) + " or a port and bit like A1.2");
    }
    return *line;
}

std::size_t parsePortArgument(const std::string &word) {
    const auto port = board::parsePort(word);
    if (!port) {
        throw UsageError("bad port '" + word + "': expected A0, B0, C0, A1, B1, C1 or 0 to " +
                         std::to_string(OLVANE_PORT_COUNT - 1));
    }
    return *port;
}

// The option's name goes into the message as given: "--tristate" yields "bad --tristate 'x':
// expected on or off".
bool parseOnOff(const std::string &what, const std::string &word) {
    if (cli::isWord(word, "on")) {
        return true;
    }
    if (cli::isWord(word, "off")) {
        return false;
    }
    throw UsageError("bad " + what + " '" + word + "': expected on or off");
}

double parseSeconds(const std::string &word) {
    // 365 days of 86,400 seconds.
    constexpr double kYear = 31'536'000;
    const auto value = cli::parsePositiveNumber(word, kYear);
    if (!value) {
        throw UsageError("bad duration '" + word +
                         "': expected a number of seconds above 0, at most " +
                         cli::numberText(kYear));
    }
    return *value;
}

// Empty items are kept for the caller's parser to judge: "A0,,B1" gives three items, the middle
// one empty.
std::vector<std::string> splitCommas(const std::string &word) {
    std::vector<std::string> items;
    // Without this test the loop would return one empty item. configCommand() passes "" when
    // --outputs is absent and relies on getting none.
    if (word.empty()) {
        return items;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = word.find(',', start);
        // For the last item comma is npos, and substr() cuts the oversized length at the end of
        // the word. After a trailing comma, as in "A0,", start is 3, equal to the size, which
        // substr() allows and answers with an empty item.
        items.push_back(word.substr(start, comma - start));
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

} // namespace dio
