// SPDX-License-Identifier: MIT
// A wrong command, option or value on the command line: the program exits with status 2
// and one line that names the bad word.
#pragma once

#include <stdexcept>

namespace cli {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace cli
