// SPDX-License-Identifier: MIT
// A board or bench that the command could not use: a device call that failed, a bench that
// is missing or untrusted, a board unplugged or a bench reset while a command follows it.
// The program exits with status 1 and one line that says what failed.
#pragma once

#include <stdexcept>

namespace cli {

struct DeviceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace cli
