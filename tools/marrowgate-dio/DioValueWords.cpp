// SPDX-License-Identifier: MIT
#include "DioCommandLine.h"

#include <BoardNames.h>
#include <OLVANE.h>

#include <algorithm>
#include <cctype>

namespace dio {

namespace {

constexpr const char *kProgram = "marrowgate-dio";

bool contains(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isOptionWord(const std::string &word) {
    return word.size() >= 2 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

using cli::parseUnsigned;

} // namespace

CommandArguments::CommandArguments(const CommandSyntax &syntax,
                                   const std::vector<std::string> &words) {
    const std::string &command = syntax.name;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        if (!isOptionWord(word)) {
            positional_.push_back(word);
            continue;
        }
        std::string name = word;
        std::optional<std::string> attached;
        if (word.rfind("--", 0) == 0) {
            const std::size_t equals = word.find('=');
            if (equals != std::string::npos) {
                name = word.substr(0, equals);
                attached = word.substr(equals + 1);
            }
        } else if (word.size() > 2) { // "-d3"
            name = word.substr(0, 2);
            attached = word.substr(2);
        }
        if (name == "-d") {
            name = "--device";
        }
        if (contains(syntax.flags, name) && !attached) {
            options_[name] = "";
        } else if (contains(syntax.valueOptions, name)) {
            if (attached) {
                options_[name] = *attached;
            } else if (i + 1 < words.size()) {
                options_[name] = words[++i];
            } else {
                throw UsageError("option " + word + " of '" + command + "' needs a value");
            }
        } else {
            throw UsageError("unknown option '" + word + "' for '" + command + "'");
        }
    }
    const std::string usage = std::string(kProgram) + " " + command + " " + syntax.usage;
    if (positional_.size() < syntax.minimumPositional) {
        throw UsageError("'" + command + "' needs more arguments: " + usage);
    }
    if (positional_.size() > syntax.maximumPositional) {
        throw UsageError("unexpected argument '" + positional_[syntax.maximumPositional] +
                         "' for '" + command + "': " + usage);
    }
}

std::optional<std::string> CommandArguments::option(const std::string &name) const {
    const auto found = options_.find(name);
    if (found == options_.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool CommandArguments::flag(const std::string &name) const {
    return options_.contains(name);
}

int32_t CommandArguments::deviceIndex() const {
    const auto word = option("--device");
    return word ? parseDeviceIndex(*word) : OLVANE_DEFAULT_DEVICE_INDEX;
}

int32_t parseDeviceIndex(const std::string &word) {
    if (word == std::to_string(OLVANE_DEFAULT_DEVICE_INDEX)) {
        return OLVANE_DEFAULT_DEVICE_INDEX;
    }
    const auto value = parseUnsigned(word);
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
                         std::to_string(board::kLineCount - 1) + " or a port and bit like A1.2");
    }
    return *line;
}

std::size_t parsePortArgument(const std::string &word) {
    const auto port = board::parsePort(word);
    if (!port) {
        throw UsageError("bad port '" + word + "': expected A0, B0, C0, A1, B1, C1 or 0 to " +
                         std::to_string(board::kPortCount - 1));
    }
    return *port;
}

bool parseOnOff(const std::string &what, const std::string &word) {
    if (word == "on") {
        return true;
    }
    if (word == "off") {
        return false;
    }
    throw UsageError("bad " + what + " '" + word + "': expected on or off");
}

double parseSeconds(const std::string &word) {
    constexpr double kYear = 31'536'000;
    const auto value = cli::parsePositiveNumber(word, kYear);
    if (!value) {
        throw UsageError("bad duration '" + word +
                         "': expected a number of seconds above 0, at most 31536000");
    }
    return *value;
}

std::vector<std::string> splitCommas(const std::string &word) {
    std::vector<std::string> items;
    if (word.empty()) {
        return items;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = word.find(',', start);
        items.push_back(word.substr(start, comma - start));
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

} // namespace dio
