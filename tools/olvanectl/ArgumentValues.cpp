// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include "BenchLayout.h"
#include "BoardNames.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace olvanectl {

namespace {

bool contains(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

using cli::parseUnsigned;

// "A0, B0, C0, A1, B1, C1".
std::string portNameList() {
    std::string list;
    for (std::size_t port = 0; port < board::kPortCount; ++port) {
        list += (port == 0 ? "" : ", ") + std::string(board::portName(port));
    }
    return list;
}

} // namespace

CommandArguments::CommandArguments(const std::string &command,
                                   const std::vector<std::string> &words,
                                   const std::vector<std::string> &valueOptions,
                                   const std::vector<std::string> &flags)
    : command_(command) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        if (word.size() < 2 || word[0] != '-' || word[1] != '-') {
            positional_.push_back(word);
            continue;
        }
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        if (contains(flags, name) && equals == std::string::npos) {
            options_[name] = "";
        } else if (contains(valueOptions, name)) {
            if (equals != std::string::npos) {
                options_[name] = word.substr(equals + 1);
            } else if (i + 1 < words.size()) {
                options_[name] = words[++i];
            } else {
                throw UsageError("option " + name + " of '" + command_ + "' needs a value");
            }
        } else {
            throw UsageError("unknown option '" + word + "' for '" + command_ + "'");
        }
    }
}

void CommandArguments::expectPositional(std::size_t minimum, std::size_t maximum,
                                        const std::string &usage) const {
    if (positional_.size() < minimum) {
        throw UsageError("'" + command_ + "' needs more arguments: olvanectl " + usage);
    }
    if (positional_.size() > maximum) {
        throw UsageError("unexpected argument '" + positional_[maximum] + "' for '" + command_ +
                         "': olvanectl " + usage);
    }
}

std::optional<std::string> CommandArguments::option(const std::string &name) const {
    auto found = options_.find(name);
    if (found == options_.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool CommandArguments::flag(const std::string &name) const {
    return options_.contains(name);
}

std::size_t parseSlotIndex(const std::string &word) {
    auto value = parseUnsigned(word);
    if (!value || *value >= olvane::bench::kSlotCount) {
        throw UsageError("bad index '" + word + "': expected 0 to " +
                         std::to_string(olvane::bench::kSlotCount - 1));
    }
    return static_cast<std::size_t>(*value);
}

std::size_t parseLine(const std::string &word) {
    if (auto line = board::parseLine(word)) {
        return *line;
    }
    auto value = parseUnsigned(word); // also hexadecimal, as every number olvanectl takes
    if (!value || *value >= board::kLineCount) {
        throw UsageError("bad line '" + word + "': expected 0 to " +
                         std::to_string(board::kLineCount - 1) + " or a name such as A1.2");
    }
    return static_cast<std::size_t>(*value);
}

std::size_t parsePort(const std::string &word) {
    if (auto port = board::parsePort(word)) {
        return *port;
    }
    auto value = parseUnsigned(word);
    if (!value || *value >= board::kPortCount) {
        throw UsageError("bad port '" + word + "': expected 0 to " +
                         std::to_string(board::kPortCount - 1) + " or " + portNameList());
    }
    return static_cast<std::size_t>(*value);
}

uint32_t parseProductId(const std::string &word) {
    auto value = parseUnsigned(word);
    if (!value || *value > 0xFFFFFFFFu) {
        throw UsageError("bad product id '" + word + "': expected 0 to 0xffffffff");
    }
    return static_cast<uint32_t>(*value);
}

double parsePositive(const std::string &what, const std::string &word, double maximum) {
    const auto value = cli::parsePositiveNumber(word, maximum);
    if (!value) {
        char bound[32];
        std::snprintf(bound, sizeof bound, "%g", maximum);
        throw UsageError("bad " + what + " '" + word + "': expected a number above 0, at most " +
                         bound);
    }
    return *value;
}

} // namespace olvanectl
