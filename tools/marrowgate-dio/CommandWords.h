// SPDX-License-Identifier: MIT
// What the command line gave a command, as the words typed: CLI11 has sorted them into
// options and positional words, and the command judges the values (DioValueWords.h) before
// its first device call.
#pragma once

#include "DioValueWords.h"

#include <OLVANE.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dio {

struct CommandWords {
    std::optional<std::string> device; // -d INDEX, given after the command or before it
    bool json = false;
    std::vector<std::string> positional;
    std::optional<std::string> outputs;   // config and wiring --outputs
    std::optional<std::string> data;      // config --data
    std::optional<std::string> tristate;  // config --tristate
    std::optional<std::string> duration;  // monitor --for
    std::optional<std::string> tracePath; // monitor --vcd
    std::optional<std::string> settle;    // wiring --settle
    std::optional<std::string> watch;     // wiring --watch
    bool keep = false;                    // wiring --keep

    // The device index of -d, or OLVANE_DEFAULT_DEVICE_INDEX without it.
    int32_t deviceIndex() const {
        return device ? parseDeviceIndex(*device) : OLVANE_DEFAULT_DEVICE_INDEX;
    }
};

} // namespace dio
