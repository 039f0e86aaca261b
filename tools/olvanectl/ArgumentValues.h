// SPDX-License-Identifier: MIT
// The values of olvanectl's arguments, judged: slots, lines, ports, bytes, levels, product
// ids and positive numbers from the words that the command line gave. A bad word becomes
// a UsageError that names it.
#pragma once

#include "ExitStatus.h"

#include <ValueWords.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace olvanectl {

std::size_t parseSlotIndex(const std::string &word);
// A line as 0 to 47 or by name (A1.2); a port as 0 to 5 or by name (A1).
std::size_t parseLine(const std::string &word);
using cli::parseLevel;
std::size_t parsePort(const std::string &word);
using cli::parseByte;
uint32_t parseProductId(const std::string &word);
// A positive number up to maximum, with an optional fraction; what names the value.
double parsePositive(const std::string &what, const std::string &word, double maximum);

} // namespace olvanectl
