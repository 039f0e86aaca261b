// SPDX-License-Identifier: MIT
// marrowgate-dio: Marrowgate boards from the shell, through nothing but the five functions
// of OLVANE.h, so that it works with any library of the same ABI.
#include "DioCommandLine.h"
#include "DioValueWords.h"

#include <cstdio>
#include <exception>

int main(int argc, char **argv) {
    try {
        return dio::runCommandLine(argc, argv);
    } catch (const dio::UsageError &error) {
        std::fprintf(stderr, "marrowgate-dio: %s\n", error.what());
        return 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "marrowgate-dio: %s\n", error.what());
        return 1;
    }
}
