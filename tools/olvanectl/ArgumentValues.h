// SPDX-License-Identifier: MIT
// Reading olvanectl's arguments: the words of a command, its options, and the values that
// name slots, lines, ports and bytes. Every bad word becomes a UsageError that names it.
#pragma once

#include <UsageError.h>
#include <ValueWords.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace olvanectl {

// Wrong command, index, line or value: exit status 2.
using UsageError = cli::UsageError;

// The bench is missing, untrusted or cannot be used: exit status 1.
struct BenchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command's words after the command name, split into positional words and options.
class CommandArguments {
public:
    // valueOptions take the next word as their value ("--rate 10" or "--rate=10"); flags
    // take none.
    CommandArguments(const std::string &command, const std::vector<std::string> &words,
                     const std::vector<std::string> &valueOptions,
                     const std::vector<std::string> &flags);

    const std::vector<std::string> &positional() const { return positional_; }
    // Fails unless the number of positional words is within [minimum, maximum].
    void expectPositional(std::size_t minimum, std::size_t maximum, const std::string &usage) const;
    std::optional<std::string> option(const std::string &name) const;
    bool flag(const std::string &name) const;

private:
    std::string command_;
    std::vector<std::string> positional_;
    std::map<std::string, std::string> options_;
};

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
