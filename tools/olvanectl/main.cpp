// SPDX-License-Identifier: MIT
// olvanectl: the simulated bench of Marrowgate boards, from the shell.
#include "CommandLine.h"
#include "ExitStatus.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    using olvanectl::ExitStatus;
    try {
        return static_cast<int>(
            olvanectl::runCommandLine(std::vector<std::string>(argv + 1, argv + argc)));
    } catch (const olvanectl::UsageError &error) {
        std::fprintf(stderr, "olvanectl: %s\n", error.what());
        return static_cast<int>(ExitStatus::BadUsage);
    } catch (const std::exception &error) {
        // A Failure (the bench, or a file), or the system out of memory.
        std::fprintf(stderr, "olvanectl: %s\n", error.what());
        return static_cast<int>(ExitStatus::Failed);
    }
}
