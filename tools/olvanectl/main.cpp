// SPDX-License-Identifier: MIT
// olvanectl: the simulated bench of Marrowgate boards, from the shell.
#include "BenchFile.h"
#include "BoardCommands.h"
#include "CommandLine.h"
#include "PatternCommand.h"
#include "RateCommand.h"
#include "RecordCommand.h"
#include "StatusReport.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr const char *kHelp =
    R"(usage: olvanectl [--bench PATH] COMMAND [ARGUMENTS]

The simulated bench of up to eight Marrowgate boards (slots 0 to 7) behind libolvane.

Commands:
  status [--json]              every slot: product id, name, port directions, tristate,
                               the 48 levels by port, latches, inputs and call counts
  plug INDEX [--product-id ID] [--name NAME]
                               plug a new board into an empty slot (default product id
                               0x8002; all ports inputs, latches 0, inputs pulled up)
  unplug INDEX                 remove the board from a slot
  input INDEX LINE high|low    drive one input line (0 to 47, or A1.2 for bit 2 of
                               port A1) from outside
  input INDEX --port P BYTE    drive the eight input lines of port P (0 to 5 or
                               A0, B0, C0, A1, B1, C1) with BYTE (e.g. 0xa5)
  pattern INDEX counter|walk|random [--rate HZ] [--for SECONDS]
                               change the inputs of a board on a schedule (default 10 Hz)
                               until SECONDS pass or SIGINT/SIGTERM arrives
  rate INDEX [--seconds N]     how many DIO_ReadAll calls per second the board receives
                               (over N seconds, default 1), and the gaps between reads
  record INDEX [--for SECONDS] [--vcd FILE]
                               follow every change of the board's lines, directions and
                               tristate from now until SECONDS pass, SIGINT/SIGTERM arrives
                               or the board is unplugged (exit status 1). Without --vcd,
                               one line per change: seconds since the start, then what
                               changed ("0.012345 A1.2 high", "0.020000 B0 output",
                               "0.031000 tristate on"). With --vcd, a VCD file ($timescale
                               1 us) with wires A0_0 ... C1_7, A0_out ... C1_out (1 while
                               the port is an output) and tristate, valid however the
                               recording ends. Changes the recording fell behind on are
                               reported on standard error with their number
  reset                        recreate the bench: one board at index 0

Options:
  --bench PATH                 use the bench in file PATH (like OLVANE_BENCH); without it
                               and without OLVANE_BENCH, the user's shared memory bench
  --help                       show this help

Exit status: 0 done, 1 the bench is unusable (the message says how to recreate it),
2 a wrong command, index, line or value.
)";

using Command = int (*)(const olvane::bench::BenchLocation &, const std::vector<std::string> &);

struct NamedCommand {
    const char *name;
    Command run;
};

constexpr NamedCommand kCommands[] = {
    {"status", olvanectl::statusCommand},   {"plug", olvanectl::plugCommand},
    {"unplug", olvanectl::unplugCommand},   {"input", olvanectl::inputCommand},
    {"pattern", olvanectl::patternCommand}, {"rate", olvanectl::rateCommand},
    {"record", olvanectl::recordCommand},   {"reset", olvanectl::resetCommand},
};

int run(const std::vector<std::string> &arguments) {
    std::vector<std::string> words;
    std::string benchPath;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &word = arguments[i];
        if (word == "--help" || word == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (word == "--bench") {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                throw olvanectl::UsageError("option --bench needs a path");
            }
            benchPath = arguments[++i];
        } else if (word.rfind("--bench=", 0) == 0) {
            benchPath = word.substr(8);
            if (benchPath.empty()) {
                throw olvanectl::UsageError("option --bench needs a path");
            }
        } else {
            words.push_back(word);
        }
    }
    if (words.empty()) {
        throw olvanectl::UsageError("no command given; see olvanectl --help");
    }
    const auto location = benchPath.empty() ? olvane::bench::BenchLocation::fromEnvironment()
                                            : olvane::bench::BenchLocation::forFile(benchPath);
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    for (const NamedCommand &command : kCommands) {
        if (words[0] == command.name) {
            return command.run(location, rest);
        }
    }
    throw olvanectl::UsageError("unknown command '" + words[0] + "'; see olvanectl --help");
}

} // namespace

int main(int argc, char **argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const olvanectl::UsageError &error) {
        std::fprintf(stderr, "olvanectl: %s\n", error.what());
        return 2;
    } catch (const olvanectl::BenchError &error) {
        std::fprintf(stderr, "olvanectl: %s\n", error.what());
        return 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "olvanectl: %s\n", error.what());
        return 1;
    }
}
