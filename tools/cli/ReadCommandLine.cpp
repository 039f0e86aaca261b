// SPDX-License-Identifier: MIT
#include "ReadCommandLine.h"

#include "UsageError.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace cli {

namespace {

// Every option of the program and of its commands.
std::vector<const CLI::Option *> everyOption(const CLI::App &program) {
    std::vector<const CLI::Option *> options = program.get_options();
    for (const CLI::App *command : program.get_subcommands([](const CLI::App *) { return true; })) {
        const auto inner = everyOption(*command);
        options.insert(options.end(), inner.begin(), inner.end());
    }
    return options;
}

// CLI11 (2.1.2, App::_recognize) takes a word of a dash and a digit, such as -1 or -3, for
// an argument unless the command it stands in has an option named by that digit. Device
// index -3 and the bad line -1 depend on it, so such an option is a fault of the program.
void requireNoOptionNamedByADigit(const CLI::App &program) {
    for (const CLI::Option *option : everyOption(program)) {
        for (const std::string &name : option->get_snames()) {
            if (std::isdigit(static_cast<unsigned char>(name[0])) != 0) {
                throw std::logic_error("option -" + name + " would make negative numbers options");
            }
        }
    }
}

// CLI11 reads "--name=" as --name without its value, and then takes the next word as the
// value (or says the value is missing), where "--name=" has always given an empty value.
// Such a word is given to CLI11 as the option followed by an empty word, its value. Only
// for the options that take a value: for a flag, "--json=" stays the bad word it is.
std::vector<std::string> withEmptyValuesApart(const CLI::App &program,
                                              const std::vector<std::string> &arguments) {
    const std::vector<const CLI::Option *> options = everyOption(program);
    std::vector<std::string> words;
    for (const std::string &word : arguments) {
        const bool emptyValue = word.size() > 3 && word.starts_with("--") && word.back() == '=';
        const std::string name = word.substr(0, word.size() - 1);
        if (emptyValue && std::any_of(options.begin(), options.end(), [&](const auto *option) {
                return option->get_items_expected_max() != 0 && option->check_name(name);
            })) {
            words.push_back(name);
            words.emplace_back();
        } else {
            words.push_back(word);
        }
    }
    return words;
}

// CLI11's message for words it could not place, in the order they were given (CLI11 2.1.2
// lists them last first).
std::string unplacedMessage(const std::vector<std::string> &unplaced) {
    std::string message = unplaced.size() > 1 ? "The following arguments were not expected:"
                                              : "The following argument was not expected:";
    for (const std::string &word : unplaced) {
        message += " " + word;
    }
    return message;
}

// One line for a usage error, with the command it was found in.
std::string usageMessage(const CLI::App &program, const CLI::ParseError &error) {
    std::string message = error.what();
    // CLI11 checks for missing arguments before it reports the words it could not place,
    // but such a word is the mistake: "plug -x" is about -x, not about the index missing.
    const std::vector<std::string> unplaced = program.remaining(true);
    if (!unplaced.empty() && (dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr ||
                              dynamic_cast<const CLI::RequiredError *>(&error) != nullptr ||
                              dynamic_cast<const CLI::ArgumentMismatch *>(&error) != nullptr)) {
        message = unplacedMessage(unplaced);
    }
    // The command it was found in, unless CLI11's message starts with it already
    // (as "list excludes --device" would, from a command that refuses a program option).
    if (const auto commands = program.get_subcommands(); !commands.empty()) {
        const std::string &command = commands.front()->get_name();
        if (!message.starts_with(command + " ")) {
            message = command + ": " + message;
        }
    }
    std::replace(message.begin(), message.end(), '\n', ' ');
    return message;
}

} // namespace

HelpFormatter &prepareProgram(CLI::App &program) {
    auto formatter = std::make_shared<HelpFormatter>();
    program.formatter(formatter);
    program.set_help_flag("-h,--help", "show this help");
    program.fallthrough();
    // At most one command: a word after a command is the command's even when it names
    // another one ("unplug 0 reset" is a stray word, never two commands with one dropped).
    // None at all is the program's to say: CLI11 would not name the word in its place.
    program.require_subcommand(0, 1);
    program.option_defaults()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        // A flag takes no value: "--json=no" is a mistake, not a way to turn it off.
        ->disable_flag_override();
    return *formatter;
}

bool readCommandLine(CLI::App &program, const std::vector<std::string> &arguments) {
    requireNoOptionNamedByADigit(program);
    std::vector<std::string> words = withEmptyValuesApart(program, arguments);
    std::reverse(words.begin(), words.end()); // CLI11 takes them last first
    try {
        program.parse(words);
    } catch (const CLI::CallForHelp &) {
        const std::string help =
            program.get_formatter()->make_help(&program, program.get_name(), {});
        std::fputs(help.c_str(), stdout);
        return false;
    } catch (const CLI::ParseError &error) {
        throw UsageError(usageMessage(program, error));
    }
    return true;
}

} // namespace cli
