// SPDX-License-Identifier: MIT
// marrowgate-dio: Marrowgate boards from the shell, through nothing but the five functions
// of OLVANE.h, so that it works with any library of the same ABI.
#include "BoardCommands.h"
#include "CallStatus.h"
#include "DioCommandLine.h"
#include "MonitorCommand.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

using dio::CommandArguments;
using dio::CommandSyntax;

struct Command {
    CommandSyntax syntax;
    const char *description = nullptr; // for --help, indented, one or more lines
    int (*run)(const CommandArguments &) = nullptr;
};

constexpr std::size_t kAnyNumber = SIZE_MAX;

const Command kCommands[] = {
    {{"list", "[--json]", {}, {"--json"}, 0, 0},
     "One line per board that GetDevices reports (index 0 to 7): index, product id,\n"
     "whether it is compatible (product id 0x8002) and name. No board: says so.",
     dio::listCommand},
    {{"get", "[-d INDEX] [--json] [LINE|PORT ...]", {"--device"}, {"--json"}, 0, kAnyNumber},
     "The levels, read with one DIO_ReadAll. Without arguments all 48 lines by port\n"
     "(bits 7..0); otherwise NAME=0|1 per line and PORT=0xhh per port, in the order given.",
     dio::getCommand},
    {{"config",
      "[-d INDEX] [--outputs PORT,...] [--data BYTE,BYTE,BYTE,BYTE,BYTE,BYTE] [--tristate on|off]",
      {"--device", "--outputs", "--data", "--tristate"},
      {},
      0,
      0},
     "One DIO_Configure: the ports named are outputs, the others inputs; the six output\n"
     "latches A0..C1 (default 0xff each); tristate (default off).",
     dio::configCommand},
    {{"set", "[-d INDEX] LINE=high|low ...", {"--device"}, {}, 1, kAnyNumber},
     "One DIO_Write1 per line, in the order given (1 and 0 stand for high and low).",
     dio::setCommand},
    {{"monitor",
      "[-d INDEX] [--for SECONDS] [--vcd FILE]",
      {"--device", "--for", "--vcd"},
      {},
      0,
      0},
     "Reads every millisecond and prints one line per changed line: seconds since the\n"
     "first read, line name, high|low. --vcd writes the 48 levels (wires A0_0..C1_7) as a\n"
     "Value Change Dump. Ends after SECONDS, on SIGINT or SIGTERM, or when a read fails,\n"
     "always with a complete file, and prints the number of reads and the largest gap\n"
     "between two on standard error.",
     dio::monitorCommand},
};

constexpr const char *kDescription =
    "Read and drive the 48 lines of a Marrowgate board from the shell, through the five\n"
    "functions of the device library libolvane.so.1 (OLVANE.h) and nothing else: the same\n"
    "commands work on the simulated bench and on any library of the same ABI.\n";

constexpr const char *kDetails = R"help(
Options:
  -d, --device INDEX  the board: a device index 0 to 7, or -3 (the default) for
                      the only board present
  --json              output for scripts, as one JSON object
  -h, --help          show this help and exit
  --version           show the version and exit

Lines and ports:
  A line is a number 0 to 47 or a port and bit like A1.2 (line 8*port+bit). A port
  is A0, B0, C0, A1, B1 or C1, in the order of the port data; --outputs also takes
  their numbers 0 to 5, while get reads a bare number as a line.

Exit status:
  0   done
  1   a device call failed; the message names the function, the device index and
      the status, e.g. DIO_ReadAll on -3: no unique device (4)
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

std::string helpText() {
    std::string text;
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        const CommandSyntax &syntax = kCommands[i].syntax;
        text += std::string(i == 0 ? "Usage: " : "  or:  ") + "marrowgate-dio " + syntax.name +
                " " + syntax.usage + "\n";
    }
    text += "  or:  marrowgate-dio --help | --version\n";
    text += kDescription;
    text += "\nCommands:\n";
    for (const Command &command : kCommands) {
        text += "  " + command.syntax.name + " " + command.syntax.usage + "\n";
        const std::string description = command.description;
        std::size_t start = 0;
        while (start < description.size()) {
            const std::size_t end = description.find('\n', start);
            text += "      " + description.substr(start, end - start) + "\n";
            start = end == std::string::npos ? description.size() : end + 1;
        }
    }
    return text + kDetails;
}

int run(const std::vector<std::string> &arguments) {
    // The command is the first word that is neither an option nor the value of -d, which
    // may also stand before it.
    std::vector<std::string> rest;
    const Command *command = nullptr;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &word = arguments[i];
        if (word == "--help" || word == "-h") {
            std::fputs(helpText().c_str(), stdout);
            return 0;
        }
        if (word == "--version") {
            std::puts("marrowgate-dio " MARROWGATE_VERSION);
            return 0;
        }
        const bool deviceOption = word == "-d" || word == "--device";
        if (command != nullptr || (!word.empty() && word[0] == '-')) {
            rest.push_back(word);
            if (deviceOption && i + 1 < arguments.size()) {
                rest.push_back(arguments[++i]);
            }
            continue;
        }
        for (const Command &candidate : kCommands) {
            if (word == candidate.syntax.name) {
                command = &candidate;
            }
        }
        if (command == nullptr) {
            throw dio::UsageError("unknown command '" + word + "'; see marrowgate-dio --help");
        }
    }
    if (command == nullptr) {
        throw dio::UsageError("no command given; see marrowgate-dio --help");
    }
    return command->run(CommandArguments(command->syntax, rest));
}

} // namespace

int main(int argc, char **argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const dio::UsageError &error) {
        std::fprintf(stderr, "marrowgate-dio: %s\n", error.what());
        return 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "marrowgate-dio: %s\n", error.what());
        return 1;
    }
}
