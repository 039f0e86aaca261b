// SPDX-License-Identifier: MIT
// A file or standard output that the command could not create or write, such as a trace:
// the program exits with status 1 and one line that names what could not be written.
#pragma once

#include <stdexcept>

namespace cli {

struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace cli
