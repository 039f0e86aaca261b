// SPDX-License-Identifier: MIT
// Reading marrowgate-dio's arguments: a command's options and positional words, and the
// values that name a device index, bytes, levels and durations. Every bad word becomes a
// UsageError that names it (exit status 2), before any device call is made.
#pragma once

#include <UsageError.h>
#include <ValueWords.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dio {

// Wrong command, option or value: exit status 2, one line.
using UsageError = cli::UsageError;

// What a command accepts: its options and how many positional words.
struct CommandSyntax {
    std::string name;
    std::string usage;                     // the synopsis after the name, for help and usage errors
    std::vector<std::string> valueOptions; // take a value: "--for 2", "--for=2", "-d 3"
    std::vector<std::string> flags;        // take none: "--json"
    std::size_t minimumPositional = 0;
    std::size_t maximumPositional = 0;
};

// The words of one command after its name, checked against its syntax. Options may stand
// anywhere among the positional words; "-d INDEX" is the same option as "--device INDEX".
// A word that starts with '-' and a digit is positional, so that "-1" is a bad line, not
// an unknown option.
class CommandArguments {
public:
    CommandArguments(const CommandSyntax &syntax, const std::vector<std::string> &words);

    const std::vector<std::string> &positional() const { return positional_; }
    std::optional<std::string> option(const std::string &name) const;
    bool flag(const std::string &name) const;
    // The device index of -d, or OLVANE_DEFAULT_DEVICE_INDEX without it.
    int32_t deviceIndex() const;

private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string> options_;
};

// 0 to 7, or -3 for the only board present.
int32_t parseDeviceIndex(const std::string &word);
// A line 0 to 47 or by name ("A1.2").
std::size_t parseLineArgument(const std::string &word);
// A port by name ("A1") or number 0 to 5.
std::size_t parsePortArgument(const std::string &word);
// 0 to 255, decimal or 0x hexadecimal.
using cli::parseByte;
// high, low, 1 or 0.
using cli::parseLevel;
// on or off; what names the option.
bool parseOnOff(const std::string &what, const std::string &word);
// A number of seconds above 0 (fractions allowed), at most a year.
double parseSeconds(const std::string &word);
// "A0,C1" -> {"A0", "C1"}; an empty word gives no items.
std::vector<std::string> splitCommas(const std::string &word);

} // namespace dio
