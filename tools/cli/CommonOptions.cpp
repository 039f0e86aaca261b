// SPDX-License-Identifier: MIT
#include "CommonOptions.h"

#include "UsageError.h"

namespace cli {

// Parsing only sets version; showing it and exiting is left to the caller. The flag is bound by
// reference, so it must outlive the parsing.
void addVersionFlag(CLI::App &program, bool &version) {
    program.add_flag("--version", version, "show the version and exit");
}

void addServedBenchOption(CLI::App &program, std::optional<std::string> &path) {
    program
        .add_option("--bench", path,
                    "with the simulated library: use the bench in file PATH (sets "
                    "OLVANE_BENCH for the process)")
        ->type_name("PATH");
}

// An option that was not given passes; only an empty value, as in --bench "", throws.
void checkBenchPath(const std::optional<std::string> &path) {
    if (path && path->empty()) {
        throw UsageError("option --bench needs a path");
    }
}

} // namespace cli
