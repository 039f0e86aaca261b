// SPDX-License-Identifier: MIT
// olvanectl's command line as CLI11 reads it: the commands with their arguments and
// options, --bench and the help; and the command it asks for, run on the bench it names.
#pragma once

#include "ExitStatus.h"

#include <string>
#include <vector>

namespace olvanectl {

// Reads the arguments after the program's name and runs the command they give (or shows
// the help). Throws UsageError for a bad command line, before the bench is touched,
// Failure for a bench or board that cannot be used and OutputError for a file or standard
// output that cannot be written.
ExitStatus runCommandLine(const std::vector<std::string> &arguments);

} // namespace olvanectl
