// SPDX-License-Identifier: MIT
#include "PanelCommandLine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// AnswerCommandLine passes data() to a "%s", which needs a terminating null. The whole literal
// behind this view has one; a view cut out of a longer string would not.
constexpr std::string_view ProgramName = "marrowgate-panel";

// The name is stored with one dash, the form to which JudgeCommandLine reduces a word before
// looking it up. takesValue decides whether the word after the option is skipped unjudged.
struct QtOption {
    std::string_view name;
    bool takesValue;
};

// The options that QGuiApplication and QApplication document, the X11 ones included, as
// Qt 6 reads them: a value, where there is one, is the next word. Qt takes each with one
// dash or two, and so does the panel.
constexpr std::array QtOptions{
    QtOption{"-platform", true},        QtOption{"-platformpluginpath", true},
    QtOption{"-platformtheme", true},   QtOption{"-plugin", true},
    QtOption{"-qwindowgeometry", true}, QtOption{"-qwindowicon", true},
    QtOption{"-qwindowtitle", true},    QtOption{"-reverse", false},
    QtOption{"-session", true},         QtOption{"-display", true},
    QtOption{"-geometry", true},        QtOption{"-style", true},
    QtOption{"-stylesheet", true},      QtOption{"-widgetcount", false},
};

// The documented options that carry their value in the same word, after '='.
constexpr std::array QtOptionsWithValueInWord{"-style="sv, "-stylesheet="sv, "-qmljsdebugger="sv};

// The whole word must match, so "-style" is found here while "-style=fusion" is not and falls to
// IsQtOptionWithValueInWord. The result points into the constant table and is null when the word
// is not in it.
const QtOption *FindQtOption(std::string_view word) {
    const auto *found =
        std::find_if(QtOptions.begin(), QtOptions.end(),
                     [word](const QtOption &option) { return option.name == word; });
    return found == QtOptions.end() ? nullptr : found;
}

// Each prefix ends in '=', so "-styles" does not match. Whatever follows the '=' is accepted, even
// nothing.
bool IsQtOptionWithValueInWord(std::string_view word) {
    return std::any_of(QtOptionsWithValueInWord.begin(), QtOptionsWithValueInWord.end(),
                       [word](std::string_view option) { return word.starts_with(option); });
}

// Compared as typed, before any dash is dropped: "-help" and "--h" are not help and end as unknown
// options.
bool IsHelp(std::string_view word) {
    return word == "-h" || word == "--help";
}

// "unknown option '--hlep'; see marrowgate-panel --help"
std::string Refusal(std::string_view before, std::string_view word, std::string_view after = {}) {
    // The text carries neither the program's name in front nor a line end; AnswerCommandLine adds
    // both when it prints.
    return std::string(before) + " '" + std::string(word) + "'" + std::string(after) + "; see " +
           std::string(ProgramName) + " --help";
}

} // namespace

// One pass from left to right. A bad word or --version is only noted, because a later help word
// still outranks both: "--version --hlep -h" gives ShowHelp, and without the "-h" it gives Refuse,
// naming '--hlep'.
CommandLineVerdict JudgeCommandLine(std::span<const char *const> arguments) {
    CommandLineVerdict verdict;
    bool version = false;
    for (size_t at = 0; at < arguments.size(); ++at) {
        const std::string_view word = arguments[at];
        // A help word that is an option's value never reaches this test, since the option before
        // it has skipped it: "-qwindowtitle -h" starts the panel.
        if (IsHelp(word)) {
            return {CommandLineRequest::ShowHelp, {}};
        }
        if (word == "--version") {
            version = true;
            continue;
        }
        // Qt reads "--reverse" as "-reverse".
        const std::string_view option = word.starts_with("--") ? word.substr(1) : word;
        if (const QtOption *qtOption = FindQtOption(option)) {
            if (!qtOption->takesValue) {
                continue;
            }
            // An option that stands last has no word left to be its value, so "-style" alone is
            // refused with "option '-style' needs a value".
            if (at + 1 == arguments.size()) {
                if (verdict.refusal.empty()) {
                    verdict.refusal = Refusal("option", word, " needs a value");
                }
                continue;
            }
            ++at; // the value, whatever it looks like
            continue;
        }
        if (IsQtOptionWithValueInWord(option)) {
            continue;
        }
        // Only the first bad word is reported; later ones leave the text as it is. A lone "-"
        // counts as an unknown option, an empty word as an unexpected argument.
        if (verdict.refusal.empty()) {
            verdict.refusal = word.starts_with('-') ? Refusal("unknown option", word)
                                                    : Refusal("unexpected argument", word);
        }
    }
    // The text doubles as the flag: Refusal never returns an empty string, so an empty one means
    // that no word was bad. With neither a refusal nor --version, the request keeps its default,
    // RunPanel.
    if (!verdict.refusal.empty()) {
        verdict.request = CommandLineRequest::Refuse;
    } else if (version) {
        verdict.request = CommandLineRequest::ShowVersion;
    }
    return verdict;
}

// The text is fixed and not built from the option tables, so an option added to or removed from
// them has to be changed here too.
std::string PanelHelp() {
    return R"(Usage: marrowgate-panel [--version] [QT-OPTION ...]

Show the 48 lines of a Marrowgate board live in a window, and drive them while
you wire a rig, through the five functions of the device library libolvane.so.1.
At start it configures the board: every port an input, tristate off. The help,
the version and a bad argument are answered before Qt starts: no window opens
and no device call is made.

Options:
  --version                 show the version and exit
  -h, --help                show this help

Qt options (each with one dash or two):
  -platform NAME[:OPTIONS]  the windowing system: xcb, wayland, offscreen, ...
  -platformpluginpath PATH  a directory to load Qt's platform plugins from
  -platformtheme THEME      the platform theme
  -plugin PLUGIN            an input plugin to load as well
  -display DISPLAY          on X11: the display, as HOST:SCREEN
  -geometry GEOMETRY        on X11: as -qwindowgeometry
  -qwindowgeometry GEOMETRY
                            the window's geometry, as WxH+X+Y
  -qwindowicon ICON         the window's icon, from a file
  -qwindowtitle TITLE       the window's title
  -reverse                  lay out right to left (Qt's aid for debugging)
  -session SESSION          the session manager's session to restore
  -style STYLE, -style=STYLE
                            the widget style: fusion, windows, ...
  -stylesheet FILE, -stylesheet=FILE
                            a Qt style sheet to apply
  -widgetcount              at the end, print how many widgets were left and the
                            most that existed at once
  -qmljsdebugger=port:PORT[,block]
                            Qt's QML debugger (the panel has no QML)

Exit status:
  0    the window was closed, or the "Device Selection" dialog was closed
       without choosing a board; or the help or the version was shown
  2    bad usage; one line names what is wrong, and nothing was started
  127  the loader found no libolvane.so.1, or one that lacks one of the five
       device functions: nothing was started
  134  Qt could not open its display (no DISPLAY, for example) and aborted

Environment:
  OLVANE_BENCH     with the simulated library: the bench file to use
  LD_LIBRARY_PATH  a directory with another libolvane.so.1 to use instead
  QT_QPA_PLATFORM  the windowing system, as -platform gives it

See also:
  olvanectl(1), marrowgate-dio(1)
)";
}

std::optional<int> AnswerCommandLine(int argc, const char *const *argv) {
    // A program started with an empty argv has not even its name: no word to judge.
    if (argc < 1) {
        return std::nullopt;
    }
    // With argc at least 1, dropping the program's name is valid; a name alone leaves an empty
    // span, which is judged RunPanel.
    const CommandLineVerdict verdict =
        JudgeCommandLine(std::span(argv, static_cast<size_t>(argc)).subspan(1));
    switch (verdict.request) {
    case CommandLineRequest::RunPanel:
        return std::nullopt;
    case CommandLineRequest::ShowHelp:
        // The help already ends with a line end, so fputs, which adds none, prints it; puts
        // supplies the one that the version line lacks.
        std::fputs(PanelHelp().c_str(), stdout);
        return 0;
    case CommandLineRequest::ShowVersion:
        // The two parts are joined at compile time, so MARROWGATE_VERSION must be defined as a
        // string literal.
        std::puts("marrowgate-panel " MARROWGATE_VERSION);
        return 0;
    case CommandLineRequest::Refuse:
        std::fprintf(stderr, "%s: %s\n", ProgramName.data(), verdict.refusal.c_str());
        return 2;
    }
    // Every enumerator returns above; this is reached only by a value outside the enumeration,
    // which then counts as bad usage.
    return 2;
}
