// SPDX-License-Identifier: MIT
// marrowgate-dio: Marrowgate boards from the shell, through nothing but the five functions
// of OLVANE.h, so that it works with any library of the same ABI.
#include "DioCommandLine.h"

#include <ProgramEnd.h>

#include <string>
#include <vector>

int main(int argc, char **argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return cli::runProgram("marrowgate-dio", [&arguments] {
        dio::runCommandLine(arguments);
        return cli::ExitStatus::Done;
    });
}
