// SPDX-License-Identifier: MIT
#include "DioCommandLine.h"

#include "BoardCommands.h"
#include "CommandWords.h"
#include "MonitorCommand.h"
#include "WiringCommand.h"

#include <CommonOptions.h>
#include <ReadCommandLine.h>

#include <cstdio>

namespace dio {

namespace {

constexpr const char *kDescription =
    "Read and drive the 48 lines of a Marrowgate board from the shell, through the five "
    "functions of the device library libolvane.so.1 (OLVANE.h) and nothing else: the same "
    "commands work on the simulated bench and on any library of the same ABI.";

// A command: its part of the command line, and what runs it.
struct Command {
    // A pointer that owns nothing: the subcommand belongs to the CLI::App in runCommandLine(), so
    // a Command must not outlive that object. After reading, its parsed() tells whether the
    // command was given.
    const CLI::App *words;
    void (*run)(const CommandWords &);
};

// Each command that calls this binds its own --json flag to the one words.json, which stays false
// when the flag is absent.
void addJson(CLI::App *command, CommandWords &words) {
    // A flag that takes no value: "--json=false" is bad usage, as it has always been, where
    // CLI11 would turn the flag off.
    command->add_flag("--json", words.json)->disable_flag_override();
}

// CLI11 keeps references to the fields of words and fills them while it reads the arguments, so
// words must live at least until then. Commands share fields: get and set both fill positional,
// config and wiring both fill outputs. An option that is not given leaves its optional empty, and
// that is how a command knows to apply its default.
std::vector<Command> addCommands(CLI::App &program, CommandWords &words) {
    CLI::App *list = program.add_subcommand(
        "list", "one line per board that GetDevices reports (index 0 to 7), or with -d the "
                "one board it names: index, product id, whether it is compatible (product id "
                "0x8002) and name. A board whose QueryDeviceInfo fails shows what failed "
                "instead (INDEX  QueryDeviceInfo failed: STATUS), the others as ever, and "
                "list ends with status 1. No board: says so; a board library that cannot be "
                "used (no bench): says so, with status 1. With --json, as one JSON object for "
                "scripts, \"error\" null or the failure's function, status and name");
    addJson(list, words);

    CLI::App *get = program.add_subcommand(
        "get", "the levels, read with one DIO_ReadAll. Without arguments all 48 lines by port "
               "(bits 7..0); otherwise NAME=0|1 per line (0 to 47 or like A1.2) and PORT=0xhh "
               "per port (A0..C1 by name: a bare number is a line), in the order given. With "
               "--json, as one JSON object for scripts");
    // Not required: with no words here getCommand() selects all the ports itself.
    get->add_option("LINE|PORT", words.positional);
    addJson(get, words);

    CLI::App *config = program.add_subcommand(
        "config", "one DIO_Configure: the ports named are outputs, the others inputs; the six "
                  "output latches A0..C1 (default 0xff each); tristate (default off)");
    // The list arrives as one word, and type_name() only sets what the help shows, so
    // configCommand() does the splitting and checking. With A0,B1 it gets ports 0 and 4 and the
    // direction mask 1 | 16 = 0x11. Without the option the mask stays 0 and every port becomes an
    // input.
    config->add_option("--outputs", words.outputs)->type_name("PORT,...");
    // Without this option all six latches are 0xff; with it configCommand() wants exactly six
    // items, so a single port cannot be given alone.
    config->add_option("--data", words.data)->type_name("BYTE,BYTE,BYTE,BYTE,BYTE,BYTE");
    config->add_option("--tristate", words.tristate)->type_name("on|off");

    CLI::App *set = program.add_subcommand(
        "set", "one DIO_Write1 per line, in the order given (1 and 0 stand for high and low)");
    // Required, because setCommand() with no assignments would make no call and still succeed.
    // Each word is later split at its first '='.
    set->add_option("LINE=high|low", words.positional)->required();

    CLI::App *monitor = program.add_subcommand(
        "monitor",
        "reads every millisecond and prints one line per changed line: seconds since the first "
        "read, line name, high|low. --vcd writes the 48 levels (wires A0_0..C1_7, scope "
        "board) as a Value Change Dump, and FILE.gtkw beside it, which opens it in GTKWave "
        "by port, zoomed to the whole trace (a FILE.gtkw that marrowgate-dio or olvanectl "
        "did not write is left alone). Ends after SECONDS, on SIGINT or SIGTERM, or when a "
        "read fails, always with a complete file, and prints the number of reads and the "
        "largest gap between two on standard error");
    monitor->add_option("--for", words.duration)->type_name("SECONDS");
    monitor->add_option("--vcd", words.tracePath)->type_name("FILE");

    CLI::App *wiring = program.add_subcommand(
        "wiring",
        "finds which inputs follow which output lines: makes the ports of --outputs outputs and "
        "every other port an input (one DIO_Configure), drives every output low and reads "
        "twice as the baseline, then drives each output line high and low again in turn, "
        "reading after SECONDS each time (default 0.01). Prints one line per wire, A1.2 -> "
        "B0.5, with inverted for an input that went low, and 1:C0.0 for an input of a board "
        "of --watch (which needs -d), only read; an input that follows several outputs, or changes "
        "without a cause, is reported as such. At the end every port is an input, tristate "
        "off, latches 0xff; with --keep the outputs stay, driving every line low. The "
        "configuration found before cannot be read back, and is not restored. With --json, "
        "as one JSON object for scripts");
    // The same field that config fills, but required here: config without outputs still has a
    // meaning, while wiring needs lines to drive.
    wiring->add_option("--outputs", words.outputs)->type_name("PORT,...")->required();
    wiring->add_option("--settle", words.settle)->type_name("SECONDS");
    wiring->add_option("--watch", words.watch)->type_name("INDEX,...");
    // As with --json, a value after the flag is refused rather than read as turning it off.
    wiring->add_flag("--keep", words.keep)->disable_flag_override();
    addJson(wiring, words);

    // This table is what runCommandLine() dispatches on. A subcommand defined above but left out
    // here would be read without complaint and then end in the "no command given" error.
    return {{list, listCommand}, {get, getCommand},         {config, configCommand},
            {set, setCommand},   {monitor, monitorCommand}, {wiring, wiringCommand}};
}

void addSections(cli::HelpFormatter &help) {
    help.addSection("Lines and ports",
                    {{"", "A line is a number 0 to 47 or a port and bit like A1.2 (line "
                          "8*port+bit). A port is A0, B0, C0, A1, B1 or C1, in the order of the "
                          "port data; --outputs also takes their numbers 0 to 5, while get reads "
                          "a bare number as a line."}});
    help.addSection(
        "Exit status",
        {{"0", "done"},
         {"1", "a device call failed; the message names the function, the device index and the "
               "status, e.g. DIO_ReadAll on -3: no unique device (4); or monitor could not "
               "write its file or standard output; or wiring was stopped by SIGINT or "
               "SIGTERM, and reports nothing. list has still shown every board, the one that "
               "failed with what failed; wiring has left the board as at its end"},
         {"2", "bad usage; one line names what is wrong, and no device call was made"}});
    help.addSection("Environment",
                    {{"OLVANE_BENCH", "with the simulated library: the bench file to use"},
                     {"LD_LIBRARY_PATH", "a directory with another libolvane.so.1 to use "
                                         "instead"}});
    help.addSection(
        "Examples",
        {{"marrowgate-dio list", ""},
         {"marrowgate-dio get A1.2 C0", ""},
         {"marrowgate-dio config -d 0 --outputs A0,B1 --data 0x0f,0xff,0xff,0xff,0x00,0xff", ""},
         {"marrowgate-dio set -d 0 A0.0=low A0.1=high", ""},
         {"marrowgate-dio monitor --for 10 --vcd lines.vcd > changes.txt", ""},
         {"marrowgate-dio wiring -d 0 --outputs A1 --watch 1", ""}});
    help.addSection("See also", {{"olvanectl(1), marrowgate-panel(1)", ""}});
}

} // namespace

// Everything is defined first, then the arguments are read once, and only then does anything act
// on them: help ends the run first, then the version, then the command. The program, its
// subcommands and words all live in this function, which keeps the pointers and references between
// them valid until the command returns. Exceptions from the reading or from a command pass through
// to the caller.
void runCommandLine(const std::vector<std::string> &arguments) {
    CLI::App program(kDescription, "marrowgate-dio");
    cli::HelpFormatter &help = cli::prepareProgram(program);
    CommandWords words;
    program
        .add_option("-d,--device", words.device,
                    "the board: a device index 0 to 7, or -3 (the default) for the only board "
                    "present; before the command or after it. Without it, list shows every board")
        ->type_name("INDEX");
    // Reading only records the flag. It is tested before the commands, so --version together with
    // list prints the version and makes no device call.
    bool version = false;
    cli::addVersionFlag(program, version);
    // No command at all is ours to say, below: CLI11 would not name the unknown word that
    // stands in its place.
    const std::vector<Command> commands = addCommands(program, words);
    // The sections must be in place before the arguments are read, since readCommandLine() is what
    // shows the help.
    addSections(help);

    if (!cli::readCommandLine(program, arguments)) {
        return; // the help was asked for, and shown
    }
    if (version) {
        std::puts("marrowgate-dio " MARROWGATE_VERSION);
        return;
    }
    // Runs the first parsed command in the order of the table and returns, so one call never runs
    // two.
    for (const Command &command : commands) {
        if (command.words->parsed()) {
            command.run(words);
            return;
        }
    }
    // Options alone, such as -d 0, also end here.
    throw UsageError("no command given; see marrowgate-dio --help");
}

} // namespace dio
