// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include "BoardCommands.h"
#include "PatternCommand.h"
#include "RateCommand.h"
#include "RecordCommand.h"
#include "StatusReport.h"
#include "WireCommand.h"

#include <CommonOptions.h>
#include <ReadCommandLine.h>

#include <cstdio>
#include <functional>
#include <optional>

namespace olvanectl {

using olvane::bench::BenchLocation;

namespace {

// The slot count is written out here, while parseSlotIndex takes its bound from
// OLVANE_DEVICE_COUNT: a change of that constant needs a change of this text.
constexpr const char *kDescription =
    "The simulated bench of up to eight Marrowgate boards (slots 0 to 7) behind libolvane, "
    "boards of its own or remote ones that a Modbus TCP server serves.";

// The words of every command, as CLI11 takes them; each command judges its own.
struct Words {
    // Stays empty without --bench, and runCommandLine then takes the location from the
    // environment.
    std::optional<std::string> benchPath;
    bool json = false;
    PlugWords plug;
    std::string unplugIndex;
    InputWords input;
    PatternWords pattern;
    std::string rateIndex;
    // Empty unless --seconds is given; rateCommand gets it as it is, so the absence of the option
    // reaches the command too.
    std::optional<std::string> rateSeconds;
    RecordWords record;
    WireWords wire;
    UnwireWords unwire;
    bool force = false; // reset's
};

// A command: its part of the command line, and what runs it on a bench.
struct Command {
    // Not owned: the subcommand belongs to the CLI::App it was added to, which has to outlive this
    // pointer. After the parse it tells whether this command was the one named.
    const CLI::App *words;
    // Holds a reference to the Words of runCommandLine, not a copy, so it may be called only while
    // that object lives.
    std::function<ExitStatus(const BenchLocation &)> run;
};

// Ties each subcommand's options to members of words and pairs it with the function that runs it.
// Nothing is parsed or run yet: CLI11 fills the members later, and the lambdas capture words by
// reference so that they see those values; a capture by copy would keep the empty ones. A new
// command needs its push_back as well, or runCommandLine would parse it and still report that no
// command was given.
std::vector<Command> addCommands(CLI::App &program, cli::HelpFormatter &help, Words &words) {
    std::vector<Command> commands;

    CLI::App *status = program.add_subcommand(
        "status", "every slot: product id, name, port directions, tristate, the 48 levels by "
                  "port, latches, inputs and call counts, or for a remote board its address "
                  "and when it last answered and failed; with --json, as one JSON object for "
                  "scripts");
    status->add_flag("--json", words.json);
    commands.push_back({status, [&words](const BenchLocation &location) {
                            return statusCommand(location, words.json);
                        }});

    // The description is empty because the two forms given to setForms below describe the command,
    // one text for each way to call it.
    CLI::App *plug = program.add_subcommand("plug", "");
    // required() asks only that the word is there; parseSlotIndex judges it when plugCommand runs.
    // The same holds for the INDEX of unplug and input.
    plug->add_option("INDEX", words.plug.index)->required();
    CLI::Option *productId =
        plug->add_option("--product-id", words.plug.productId)->type_name("ID");
    CLI::Option *name = plug->add_option("--name", words.plug.name)->type_name("NAME");
    // Excluding the other two makes the parse refuse a mixture. plugCommand branches to the remote
    // board before it looks at the product id or the name, so without this they would be dropped
    // without a word.
    plug->add_option("--remote", words.plug.remote)
        ->type_name("HOST[:PORT][/UNIT]")
        ->excludes(productId)
        ->excludes(name);
    // The defaults in this text are copies: plugCommand takes the product id from
    // kDefaultProductId, so a change there has to be made here too.
    help.setForms(plug, {{"plug INDEX [--product-id ID] [--name NAME]",
                          "plug a new board into an empty slot (default product id 0x8002; all "
                          "ports inputs, latches 0, inputs pulled up)"},
                         {"plug INDEX --remote HOST[:PORT][/UNIT]",
                          "plug the board that a Modbus TCP server such as marrowgate-modbus "
                          "serves (port 1502 and unit 1 by default; unit 0 to 247 or 255; an "
                          "IPv6 address in brackets, as in [::1]:1503/2); the host is looked "
                          "up now, once"}});
    commands.push_back({plug, [&words](const BenchLocation &location) {
                            return plugCommand(location, words.plug);
                        }});

    CLI::App *unplug = program.add_subcommand(
        "unplug", "remove the board from a slot, and the wires with an end on it");
    unplug->add_option("INDEX", words.unplugIndex)->required();
    commands.push_back({unplug, [&words](const BenchLocation &location) {
                            return unplugCommand(location, words.unplugIndex);
                        }});

    CLI::App *input = program.add_subcommand("input", "drive input lines from outside");
    // CLI11 fills positional arguments in the order in which they are added, so the order of these
    // three calls is the order of the words on the command line.
    input->add_option("INDEX", words.input.index)->required();
    // One member serves both forms: "input 0 A1.2 high" puts the line A1.2 here, "input 0 --port
    // A1 0xa5" the byte 0xa5. inputCommand tells them apart by whether words.input.port is set.
    input->add_option("LINE|BYTE", words.input.lineOrByte)->required();
    // Not required, as the --port form has no level. The parse therefore accepts a level that is
    // missing or one too many, and inputCommand refuses both before it opens the bench.
    input->add_option("high|low", words.input.level);
    input->add_option("--port", words.input.port)->type_name("P");
    help.setForms(input, {{"input INDEX LINE high|low",
                           "drive one input line (0 to 47, or A1.2 for bit 2 of port A1) from "
                           "outside"},
                          {"input INDEX --port P BYTE",
                           "drive the eight input lines of port P (0 to 5 or A0, B0, C0, A1, "
                           "B1, C1) with BYTE (e.g. 0xa5)"}});
    commands.push_back({input, [&words](const BenchLocation &location) {
                            return inputCommand(location, words.input);
                        }});

    CLI::App *pattern = program.add_subcommand(
        "pattern", "change the inputs of a board on a schedule (default 10 Hz) until SECONDS "
                   "pass or SIGINT/SIGTERM arrives, then put back the inputs as they were "
                   "before it, but for the lines that another process changed since its last "
                   "step; with --leave, leave them as its last step left them. A SIGKILL "
                   "leaves them so too: it ends the pattern before it can put anything back");
    pattern->add_option("INDEX", words.pattern.index)->required();
    // The name lists the choices for the help and is no check: a word other than these three
    // passes the parse and reaches patternCommand.
    pattern->add_option("counter|walk|random", words.pattern.kind)->required();
    // type_name sets only the word shown after the option in the help; it brings no check of type
    // or range.
    pattern->add_option("--rate", words.pattern.rate)->type_name("HZ");
    pattern->add_option("--for", words.pattern.seconds)->type_name("SECONDS");
    pattern->add_flag("--leave", words.pattern.leave);
    commands.push_back({pattern, [&words](const BenchLocation &location) {
                            return patternCommand(location, words.pattern);
                        }});

    CLI::App *rate = program.add_subcommand(
        "rate", "how many DIO_ReadAll calls per second the board receives (over N seconds, "
                "default 1), and the gaps between reads");
    rate->add_option("INDEX", words.rateIndex)->required();
    rate->add_option("--seconds", words.rateSeconds)->type_name("N");
    // The lambda supplies the status itself: Done follows whenever rateCommand returns, so a
    // failure has to leave it as an exception.
    commands.push_back({rate, [&words](const BenchLocation &location) {
                            rateCommand(location, words.rateIndex, words.rateSeconds);
                            return ExitStatus::Done;
                        }});

    CLI::App *record = program.add_subcommand(
        "record",
        "follow every change of the board's lines, directions and tristate from now until "
        "SECONDS pass, SIGINT/SIGTERM arrives or the board is unplugged (exit status 1). "
        "Without --vcd, one line per change: seconds since the start, then what changed "
        "(\"0.012345 A1.2 high\", \"0.020000 B0 output\", \"0.031000 tristate on\"). With "
        "--vcd, a VCD file ($timescale 1 us, scope board) with wires A0_0 ... C1_7, A0_out "
        "... C1_out (1 while the port is an output) and tristate, valid however the "
        "recording ends, and FILE.gtkw beside it, which opens it in GTKWave by port, zoomed "
        "to the whole trace (a FILE.gtkw that olvanectl or marrowgate-dio did not write is "
        "left alone); at the end, how many changes of the board it recorded (each what one "
        "call or command did) and how many wire changes the file holds. Changes the "
        "recording fell behind on are reported on standard error with their number");
    record->add_option("INDEX", words.record.index)->required();
    record->add_option("--for", words.record.seconds)->type_name("SECONDS");
    record->add_option("--vcd", words.record.vcd)->type_name("FILE");
    // As with rate, a normal return counts as Done. The exit status 1 that the help gives for an
    // unplugged board therefore has to come from an exception out of recordCommand.
    commands.push_back({record, [&words](const BenchLocation &location) {
                            recordCommand(location, words.record);
                            return ExitStatus::Done;
                        }});

    CLI::App *wire = program.add_subcommand("wire", "");
    // An example of the bounce rule: --bounce 3 makes 2 x 3 + 1 = 7 changes with 6 gaps between
    // them, so the least bounce time of 6 microseconds leaves one microsecond for each gap.
    help.setForms(
        wire, {{"wire FROM TO [--delay SECONDS] [--invert] [--bounce COUNT --bounce-time SECONDS]",
                "wire output line FROM to input line TO, each BOARD:LINE (LINE 0 to 47 or as "
                "A1.2): while FROM's port is an output with tristate off, TO reads FROM's "
                "level (inverted with --invert) in place of its own input, each change "
                "--delay SECONDS later (0 to 10, to the microsecond; default 0); while it is "
                "not, TO reads its own input again, as late. With --bounce COUNT (1 to 100) "
                "and --bounce-time SECONDS (at least 2 x COUNT microseconds), each change "
                "reaches TO, returns COUNT times and comes again, 2 x COUNT + 1 changes spread "
                "evenly over the bounce time; a new change cuts the bounce short. Both boards "
                "of this bench's own, one wire at most on each TO"}});
    // FROM has to be added before TO: with the two calls swapped, the same command line would wire
    // the lines the other way round.
    wire->add_option("FROM", words.wire.from)->required();
    wire->add_option("TO", words.wire.to)->required();
    wire->add_option("--delay", words.wire.delay)->type_name("SECONDS");
    wire->add_flag("--invert", words.wire.invert);
    // The parse does not tie --bounce to --bounce-time: either one alone gets through to
    // wireCommand.
    wire->add_option("--bounce", words.wire.bounce)->type_name("COUNT");
    wire->add_option("--bounce-time", words.wire.bounceTime)->type_name("SECONDS");
    commands.push_back({wire, [&words](const BenchLocation &location) {
                            return wireCommand(location, words.wire);
                        }});

    CLI::App *unwire = program.add_subcommand("unwire", "");
    // Optional because "unwire --all" names no line. The parse accepts TO and --all together, or
    // neither, and hands both members to unwireCommand.
    unwire->add_option("TO", words.unwire.to);
    unwire->add_flag("--all", words.unwire.all);
    help.setForms(unwire, {{"unwire TO", "remove the wire that ends on TO (BOARD:LINE)"},
                           {"unwire --all", "remove every wire of the bench"}});
    commands.push_back({unwire, [&words](const BenchLocation &location) {
                            return unwireCommand(location, words.unwire);
                        }});

    CLI::App *reset = program.add_subcommand(
        "reset",
        "recreate the bench: one board at index 0, no wires. What is there is replaced only if "
        "it is a bench (of any layout, however broken) or an empty file; anything "
        "else is left alone, with exit status 1, unless --force");
    // Stays false unless given. resetCommand passes it on to recreateBench, and when that refuses
    // with WrongMagic, the message names the command with --force.
    reset->add_flag("--force", words.force);
    commands.push_back({reset, [&words](const BenchLocation &location) {
                            return resetCommand(location, words.force);
                        }});
    return commands;
}

// Builds the help's table from kExitStatusMeanings, so a status added there appears in the help
// without a change here. The cast gives the number behind the enumerator, which is what a script
// compares.
std::vector<cli::HelpEntry> exitStatusEntries() {
    std::vector<cli::HelpEntry> entries;
    for (const ExitStatusMeaning &meaning : kExitStatusMeanings) {
        entries.push_back({std::to_string(static_cast<int>(meaning.status)), meaning.meaning});
    }
    return entries;
}

} // namespace

// Declares the options, parses the arguments, then runs the one command that was named. A request
// for help or the version ends before a bench location is made, so both work whatever state the
// bench is in.
ExitStatus runCommandLine(const std::vector<std::string> &arguments) {
    CLI::App program(kDescription, "olvanectl");
    // A reference to the formatter that prepareProgram set up for this program. It is needed
    // before addCommands, which hands it the forms of the commands that have several.
    cli::HelpFormatter &help = cli::prepareProgram(program);
    // Has to stay in place until the command has returned: the parse writes into its members and
    // the command's lambda reads them.
    Words words;
    program
        .add_option("--bench", words.benchPath,
                    "use the bench in file PATH (like OLVANE_BENCH); without it and without "
                    "OLVANE_BENCH, the user's default bench (/run/user/EUID/olvane-bench, or "
                    "shared memory without a runtime directory)")
        ->type_name("PATH");
    bool version = false;
    cli::addVersionFlag(program, version);
    const std::vector<Command> commands = addCommands(program, help, words);
    help.addSection("Exit status", exitStatusEntries());

    if (!cli::readCommandLine(program, arguments)) {
        return ExitStatus::Done; // the help was asked for, and shown
    }
    // Tested before the bench path and the search for a command, so "olvanectl --version" needs
    // neither.
    if (version) {
        // The two literals are joined at compile time, so MARROWGATE_VERSION has to be a macro
        // that expands to a string literal.
        std::puts("olvanectl " MARROWGATE_VERSION);
        return ExitStatus::Done;
    }
    // No result is tested here, so this check can stop the run only by throwing. It comes before
    // the path is made into a location.
    cli::checkBenchPath(words.benchPath);
    // --bench wins over OLVANE_BENCH: with a path given, the environment is not asked at all.
    const BenchLocation location = words.benchPath ? BenchLocation::forFile(*words.benchPath)
                                                   : BenchLocation::fromEnvironment();
    for (const Command &command : commands) {
        // The return ends the search, so one call runs at most one command, the first match in the
        // order of addCommands.
        if (command.words->parsed()) {
            return command.run(location);
        }
    }
    // Reached when no subcommand was parsed, as with "olvanectl --bench PATH" and nothing after
    // it.
    throw UsageError("no command given; see olvanectl --help");
}

} // namespace olvanectl
