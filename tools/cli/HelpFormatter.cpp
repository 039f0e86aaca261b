// SPDX-License-Identifier: MIT
#include "HelpFormatter.h"

#include <algorithm>
#include <utility>

namespace cli {

namespace {

constexpr std::size_t kIndent = 2;
// The least space between a term and its text.
constexpr std::size_t kGap = 2;
// The text column of a section stands after its longest term, but no further right than
// this: a longer term has its text on the lines below it.
constexpr std::size_t kMaxTextColumn = 31;
// The narrowest text a section wraps to, however far right its text column is.
constexpr std::size_t kMinTextWidth = 30;

// The text in lines of at most width columns, broken between words only (a longer word
// stands alone). A '\n' in the text starts a new line; an empty line stays empty.
std::vector<std::string> wrap(const std::string &text, std::size_t width) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string piece = text.substr(start, end - start);
        std::string line;
        std::size_t wordStart = piece.find_first_not_of(' ');
        while (wordStart != std::string::npos) {
            const std::size_t wordEnd = std::min(piece.find(' ', wordStart), piece.size());
            const std::string word = piece.substr(wordStart, wordEnd - wordStart);
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                lines.push_back(line);
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            wordStart = piece.find_first_not_of(' ', wordEnd);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool isFlag(const CLI::Option *option) {
    return option->get_items_expected_max() == 0;
}

// "-h, --help" or "--bench PATH": every name of the option, and what its value is.
std::string optionTerm(const CLI::Option *option) {
    std::string term;
    for (const std::string &name : option->get_snames()) {
        term += (term.empty() ? "-" : ", -") + name;
    }
    for (const std::string &name : option->get_lnames()) {
        term += (term.empty() ? "--" : ", --") + name;
    }
    return isFlag(option) ? term : term + " " + option->get_type_name();
}

// "[--name NAME]": the option's long name (its short one if it has none), in brackets
// unless it is required.
std::string optionSynopsis(const CLI::Option *option) {
    std::string word = option->get_lnames().empty() ? "-" + option->get_snames().front()
                                                    : "--" + option->get_lnames().front();
    if (!isFlag(option)) {
        word += " " + option->get_type_name();
    }
    return option->get_required() ? word : "[" + word + "]";
}

// The options that are given by name (not positional), the help option left out.
std::vector<const CLI::Option *> namedOptions(const CLI::App *app) {
    const CLI::Option *help = app->get_help_ptr();
    return app->get_options(
        [help](const CLI::Option *option) { return option != help && option->nonpositional(); });
}

const CLI::App *programOf(const CLI::App *app) {
    while (app->get_parent() != nullptr) {
        app = app->get_parent();
    }
    return app;
}

} // namespace

HelpFormatter::HelpFormatter(std::size_t width) : width_(width) {}

void HelpFormatter::setForms(const CLI::App *command, std::vector<HelpEntry> forms) {
    forms_[command] = std::move(forms);
}

void HelpFormatter::addSection(std::string title, std::vector<HelpEntry> entries) {
    sections_.emplace_back(std::move(title), std::move(entries));
}

std::string HelpFormatter::synopsis(const CLI::App *command) {
    std::string text = command->get_name();
    for (const CLI::Option *argument :
         command->get_options([](const CLI::Option *option) { return option->get_positional(); })) {
        std::string word = argument->get_name(true);
        if (argument->get_items_expected_max() > 1) {
            word += " ...";
        }
        text += " " + (argument->get_required() ? word : "[" + word + "]");
    }
    for (const CLI::Option *option : namedOptions(command)) {
        text += " " + optionSynopsis(option);
    }
    return text;
}

std::string HelpFormatter::section(const std::string &title,
                                   const std::vector<HelpEntry> &entries) const {
    std::size_t longest = 0;
    for (const HelpEntry &entry : entries) {
        longest = std::max(longest, entry.term.size());
    }
    const std::size_t column = std::min(kIndent + longest + kGap, kMaxTextColumn);
    const std::size_t textWidth = std::max(width_ > column ? width_ - column : 0, kMinTextWidth);
    const std::string margin(column, ' ');
    std::string out = title + ":\n";
    for (const HelpEntry &entry : entries) {
        std::string term = std::string(kIndent, ' ') + entry.term;
        std::vector<std::string> lines = wrap(entry.text, textWidth);
        // A blank line would end the section for whoever reads the help (the manual page
        // test reads "Commands:" up to its blank line).
        std::erase(lines, std::string());
        if (lines.empty()) {
            out += term + "\n";
            continue;
        }
        std::size_t next = 0;
        if (term.size() + kGap <= column) {
            out += term + std::string(column - term.size(), ' ') + lines[next++] + "\n";
        } else {
            out += term + "\n";
        }
        for (; next < lines.size(); ++next) {
            out += margin + lines[next] + "\n";
        }
    }
    return out;
}

std::string HelpFormatter::make_usage(const CLI::App *app, std::string name) const {
    std::string usage = get_label("Usage") + ": " + name;
    for (const CLI::Option *option : namedOptions(app)) {
        usage += " " + optionSynopsis(option);
    }
    if (!app->get_subcommands([](const CLI::App *) { return true; }).empty()) {
        usage += " " + get_label("COMMAND") + " [" + get_label("ARGUMENTS") + "]";
    }
    return usage + "\n";
}

std::string HelpFormatter::make_description(const CLI::App *app) const {
    std::string text;
    for (const std::string &line : wrap(app->get_description(), width_)) {
        text += line + "\n";
    }
    return text;
}

std::string HelpFormatter::make_subcommands(const CLI::App *app, CLI::AppFormatMode) const {
    std::vector<HelpEntry> entries;
    for (const CLI::App *command :
         app->get_subcommands([](const CLI::App *sub) { return !sub->get_name().empty(); })) {
        if (auto forms = forms_.find(command); forms != forms_.end()) {
            entries.insert(entries.end(), forms->second.begin(), forms->second.end());
        } else {
            entries.push_back({synopsis(command), command->get_description()});
        }
    }
    return entries.empty() ? std::string() : section(get_label("Commands"), entries);
}

std::string HelpFormatter::make_footer(const CLI::App *) const {
    std::string text;
    for (const auto &[title, entries] : sections_) {
        text += "\n" + section(title, entries);
    }
    return text;
}

std::string HelpFormatter::make_help(const CLI::App *app, std::string,
                                     CLI::AppFormatMode mode) const {
    const CLI::App *program = programOf(app);
    std::string text = make_usage(program, program->get_name());
    if (!program->get_description().empty()) {
        text += "\n" + make_description(program);
    }
    if (const std::string commands = make_subcommands(program, mode); !commands.empty()) {
        text += "\n" + commands;
    }
    // The help option last, as the programs have always listed it.
    std::vector<HelpEntry> options;
    for (const CLI::Option *option : namedOptions(program)) {
        options.push_back({optionTerm(option), option->get_description()});
    }
    if (const CLI::Option *help = program->get_help_ptr(); help != nullptr) {
        options.push_back({optionTerm(help), help->get_description()});
    }
    if (!options.empty()) {
        text += "\n" + section(get_label("Options"), options);
    }
    return text + make_footer(program);
}

} // namespace cli
