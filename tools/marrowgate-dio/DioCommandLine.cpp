// SPDX-License-Identifier: MIT
#include "DioCommandLine.h"

#include "BoardCommands.h"
#include "CommandWords.h"
#include "HelpFormatter.h"
#include "MonitorCommand.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace dio {

namespace {

constexpr const char *kDescription =
    "Read and drive the 48 lines of a Marrowgate board from the shell, through the five\n"
    "functions of the device library libolvane.so.1 (OLVANE.h) and nothing else: the same\n"
    "commands work on the simulated bench and on any library of the same ABI.\n";

constexpr const char *kDeviceHelp = "the board: a device index 0 to 7, or -3 (the default) for\n"
                                    "the only board present";

constexpr const char *kFooter = R"help(Lines and ports:
  A line is a number 0 to 47 or a port and bit like A1.2 (line 8*port+bit). A port
  is A0, B0, C0, A1, B1 or C1, in the order of the port data; --outputs also takes
  their numbers 0 to 5, while get reads a bare number as a line.

Exit status:
  0   done
  1   a device call failed; the message names the function, the device index and
      the status, e.g. DIO_ReadAll on -3: no unique device (4); or monitor could
      not write its file or standard output
  2   bad usage; one line names what is wrong, and no device call was made

Environment:
  OLVANE_BENCH        with the simulated library: the bench file to use
  LD_LIBRARY_PATH     a directory with another libolvane.so.1 to use instead

Examples:
  marrowgate-dio list
  marrowgate-dio get A1.2 C0
  marrowgate-dio config -d 0 --outputs A0,B1 --data 0x0f,0xff,0xff,0xff,0x00,0xff
  marrowgate-dio set -d 0 A0.0=low A0.1=high
  marrowgate-dio monitor --for 10 --vcd lines.vcd > changes.txt

See also:
  olvanectl(1), marrowgate-panel(1)
)help";

// An option that only its command's description explains: a group of its own, so that the
// help shows it in the command's synopsis alone. Not CLI11's hidden group "", whose options
// go unnamed in CLI11's messages.
constexpr const char *kCommandOnly = "Command options";

// The command line of marrowgate-dio, and the words it read.
class DioCommandLine {
public:
    DioCommandLine() {
        app_.formatter(std::make_shared<HelpFormatter>());
        app_.footer(kFooter);
        // Before the commands, which take the help flag over as they are added.
        app_.set_help_flag("-h,--help", "show this help and exit");
        app_.set_version_flag("--version", "marrowgate-dio " MARROWGATE_VERSION,
                              "show the version and exit");
        // A word after the command is the command's even when it names another one:
        // "get list" is a bad port, not two commands. No command at all is checked in
        // run(), since CLI11 would not name the unknown word that stands in its place.
        app_.require_subcommand(0, 1);
        // An option given twice takes its last value, a flag given twice is set.
        app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        // -d may stand before the command too; after it, it wins.
        app_.add_option("-d,--device", deviceBefore_, kDeviceHelp)->type_name("INDEX");

        CLI::App *list = addCommand(
            "list",
            "One line per board that GetDevices reports (index 0 to 7): index, product id,\n"
            "whether it is compatible (product id 0x8002) and name. No board: says so.",
            listCommand);
        addJson(list);
        list->excludes(app_.get_option("--device"));

        CLI::App *get = addCommand(
            "get",
            "The levels, read with one DIO_ReadAll. Without arguments all 48 lines by port\n"
            "(bits 7..0); otherwise NAME=0|1 per line and PORT=0xhh per port, in the order "
            "given.",
            getCommand);
        addDevice(get);
        addJson(get);
        get->add_option("LINE|PORT", words_.positional);

        CLI::App *config = addCommand(
            "config",
            "One DIO_Configure: the ports named are outputs, the others inputs; the six output\n"
            "latches A0..C1 (default 0xff each); tristate (default off).",
            configCommand);
        addDevice(config);
        config->add_option("--outputs", words_.outputs)->type_name("PORT,...")->group(kCommandOnly);
        config->add_option("--data", words_.data)
            ->type_name("BYTE,BYTE,BYTE,BYTE,BYTE,BYTE")
            ->group(kCommandOnly);
        config->add_option("--tristate", words_.tristate)->type_name("on|off")->group(kCommandOnly);

        CLI::App *set = addCommand(
            "set", "One DIO_Write1 per line, in the order given (1 and 0 stand for high and low).",
            setCommand);
        addDevice(set);
        set->add_option("LINE=high|low", words_.positional)->required();

        CLI::App *monitor = addCommand(
            "monitor",
            "Reads every millisecond and prints one line per changed line: seconds since the\n"
            "first read, line name, high|low. --vcd writes the 48 levels (wires A0_0..C1_7) as a\n"
            "Value Change Dump. Ends after SECONDS, on SIGINT or SIGTERM, or when a read fails,\n"
            "always with a complete file, and prints the number of reads and the largest gap\n"
            "between two on standard error.",
            monitorCommand);
        addDevice(monitor);
        monitor->add_option("--for", words_.duration)->type_name("SECONDS")->group(kCommandOnly);
        monitor->add_option("--vcd", words_.tracePath)->type_name("FILE")->group(kCommandOnly);
    }

    int run(int argc, char **argv) {
        try {
            app_.parse(argc, argv);
        } catch (const CLI::CallForHelp &) {
            std::fputs(app_.help().c_str(), stdout);
            return 0;
        } catch (const CLI::CallForVersion &version) {
            std::puts(version.what());
            return 0;
        } catch (const CLI::ParseError &error) {
            throw UsageError(oneLine(error.what()));
        }
        for (const Command &command : commands_) {
            if (command.app->parsed()) {
                if (!words_.device) {
                    words_.device = deviceBefore_;
                }
                return command.run(words_);
            }
        }
        throw UsageError("no command given; see marrowgate-dio --help");
    }

private:
    struct Command {
        CLI::App *app;
        int (*run)(const CommandWords &);
    };

    CLI::App *addCommand(const char *name, const char *description,
                         int (*runner)(const CommandWords &)) {
        CLI::App *command = app_.add_subcommand(name, description);
        commands_.push_back({command, runner});
        return command;
    }

    void addDevice(CLI::App *command) {
        command->add_option("-d,--device", words_.device, kDeviceHelp)->type_name("INDEX");
    }

    void addJson(CLI::App *command) {
        // --json=false would turn the flag off; a flag takes no value here.
        command->add_flag("--json", words_.json, "output for scripts, as one JSON object")
            ->disable_flag_override();
    }

    // The one line that bad usage gets.
    static std::string oneLine(std::string message) {
        std::replace(message.begin(), message.end(), '\n', ' ');
        return message;
    }

    CLI::App app_{kDescription, "marrowgate-dio"};
    std::optional<std::string> deviceBefore_;
    CommandWords words_;
    std::vector<Command> commands_;
};

} // namespace

int runCommandLine(int argc, char **argv) {
    return DioCommandLine().run(argc, argv);
}

} // namespace dio
