// SPDX-License-Identifier: MIT
// The panel's command line, judged before Qt starts: --help and --version are answered and
// a word that neither the panel nor Qt takes is refused, with no window and no device call.
// Everything else is Qt's options, left for QApplication to read as it always does.
#pragma once

#include <optional>
#include <span>
#include <string>

// What the command line asks of the program.
enum class CommandLineRequest { RunPanel, ShowHelp, ShowVersion, Refuse };

struct CommandLineVerdict {
    CommandLineRequest request = CommandLineRequest::RunPanel;
    // For Refuse: what is wrong, naming the word ("unknown option '--hlep'").
    std::string refusal;
};

// Judges the words after the program's name. -h or --help anywhere asks for the help, as
// in the project's other programs, whatever else stands beside it; otherwise the first bad
// word is refused; otherwise --version asks for the version. A word that a Qt option takes
// as its value is a value, whatever it looks like: Qt reads it so.
CommandLineVerdict JudgeCommandLine(std::span<const char *const> arguments);

// The help, laid out as the other programs' --help.
std::string PanelHelp();

// Answers the command line when it asks for anything but the panel: prints the help or the
// version on standard output (exit status 0), or the refusal as one line on standard error
// (exit status 2). Returns nothing when the panel is to start, with argv untouched for Qt.
std::optional<int> AnswerCommandLine(int argc, const char *const *argv);
