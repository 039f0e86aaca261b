// SPDX-License-Identifier: MIT
// The --help of the project's programs, laid out from their CLI11 command line in sections
// as a manual page's summary:
//
//   Usage: PROGRAM [--option VALUE] COMMAND [ARGUMENTS]
//   <description>
//
//   Commands:
//     command INDEX [--flag]     what it does, wrapped at the
//                                text column
//   Options:
//     -h, --help                 show this help
//
//   <more sections, such as "Exit status:", each a list of terms and texts>
//
// tests/manpages/check_man_pages.sh reads that layout: the commands are the words indented
// by two spaces in "Commands:", up to its blank line; every option word is an option; and
// the terms of "Exit status:" are the statuses the manual page must list.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cli {

// A term of a section and its text. Texts are wrapped; a '\n' in one starts a new line.
struct HelpEntry {
    std::string term;
    std::string text;
};

class HelpFormatter : public CLI::Formatter {
public:
    // Lines are wrapped to fit width columns.
    explicit HelpFormatter(std::size_t width = 80);

    // Lists a command under these synopses, each with a text of its own, instead of the
    // one synopsis made from its arguments and options with its description: for a command
    // with more than one form ("input INDEX LINE high|low", "input INDEX --port P BYTE").
    void setForms(const CLI::App *command, std::vector<HelpEntry> forms);

    // A section after "Options:", such as "Exit status" with one entry per status.
    void addSection(std::string title, std::vector<HelpEntry> entries);

    // The whole help of the program that app belongs to: from a command's own -h too,
    // since the commands share one page.
    std::string make_help(const CLI::App *app, std::string name,
                          CLI::AppFormatMode mode) const override;
    std::string make_usage(const CLI::App *app, std::string name) const override;
    std::string make_description(const CLI::App *app) const override;
    std::string make_subcommands(const CLI::App *app, CLI::AppFormatMode mode) const override;
    std::string make_footer(const CLI::App *app) const override;

    // "plug INDEX [--product-id ID] [--name NAME]": the command's name, its positional
    // arguments in order ([NAME] when optional) and its options ([--name VALUE]).
    static std::string synopsis(const CLI::App *command);
    // A section: its title, then each term indented by two spaces with its text beside it
    // (or below it, for a term too long for the text column).
    std::string section(const std::string &title, const std::vector<HelpEntry> &entries) const;

private:
    std::size_t width_;
    std::map<const CLI::App *, std::vector<HelpEntry>> forms_;
    std::vector<std::pair<std::string, std::vector<HelpEntry>>> sections_;
};

} // namespace cli
