// SPDX-License-Identifier: MIT
// The --help of a program with commands, laid out like a manual page and built from the
// program's CLI11 definition, so that a new command or option shows in the help (and
// check_man_pages.sh then asks for it in the manual page):
//
//   Usage: PROGRAM COMMAND [OPTION VALUE] ... POSITIONAL ...     one line per command
//     or:  PROGRAM --help | --version                            the program's own flags
//   the program's description
//
//   Commands:
//     COMMAND [OPTION VALUE] ... POSITIONAL ...
//         the command's description, one line per line
//
//   Options:
//     -d, --device INDEX  every option in the group "Options", of the program or of a
//                         command, once; those of the program alone last
//   the footer: further sections, each a title ending in ':' and its lines
//
// An option of a command that only its description explains goes in a group of another
// name; it shows in the command's synopsis only. Asked from a command (COMMAND --help), the help is
// the program's whole help all the same.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace dio {

class HelpFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App *app, std::string name,
                          CLI::AppFormatMode mode) const override;
};

} // namespace dio
