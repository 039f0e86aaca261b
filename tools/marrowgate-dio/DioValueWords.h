// SPDX-License-Identifier: MIT
// Judging the values of marrowgate-dio's arguments: a device index, lines, ports, bytes,
// levels and durations. CLI11 hands the words over as they were typed; every bad one becomes
// a UsageError that names it (exit status 2), before any device call is made.
#pragma once

#include <UsageError.h>
#include <ValueWords.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dio {

// Wrong command, option or value: exit status 2, one line.
using UsageError = cli::UsageError;

// 0 to 7, or -3 for the only board present.
int32_t parseDeviceIndex(const std::string &word);
// A line 0 to 47 or by name ("A1.2").
std::size_t parseLineArgument(const std::string &word);
// A port by name ("A1") or number 0 to 5.
std::size_t parsePortArgument(const std::string &word);
// 0 to 255, decimal or 0x hexadecimal.
using cli::parseByte;
// high, low (in any case), 1 or 0.
using cli::parseLevel;
// on or off (in any case); what names the option.
bool parseOnOff(const std::string &what, const std::string &word);
// A number of seconds above 0 (fractions allowed), at most a year.
double parseSeconds(const std::string &word);
// "A0,C1" -> {"A0", "C1"}; an empty word gives no items. The list stays one word until
// here, so that a bad --data names the whole of it.
std::vector<std::string> splitCommas(const std::string &word);

} // namespace dio
