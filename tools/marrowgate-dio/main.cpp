// SPDX-License-Identifier: MIT
// marrowgate-dio: Marrowgate boards from the shell, through nothing but the five functions
// of OLVANE.h, so that it works with any library of the same ABI.
#include "DioCommandLine.h"
#include "DioValueWords.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    try {
        return dio::runCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const dio::UsageError &error) {
        std::fprintf(stderr, "marrowgate-dio: %s\n", error.what());
        return 2;
    } catch (const std::exception &error) {
        // A failed device call, a file that cannot be written, or no memory.
        std::fprintf(stderr, "marrowgate-dio: %s\n", error.what());
        return 1;
    }
}
