// SPDX-License-Identifier: MIT
// olvanectl: the simulated bench of Marrowgate boards, from the shell.
#include "CommandLine.h"

#include <ProgramEnd.h>

#include <string>
#include <vector>

int main(int argc, char **argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return cli::runProgram("olvanectl",
                           [&arguments] { return olvanectl::runCommandLine(arguments); });
}
