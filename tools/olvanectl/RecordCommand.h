// SPDX-License-Identifier: MIT
// `olvanectl record`: follows the change log of one board from now until --for runs out,
// SIGINT/SIGTERM arrives or the board is unplugged, as text lines or as a VCD file with
// its GTKWave view beside it.
#pragma once

#include "BenchFile.h"
#include "ExitStatus.h"

#include <optional>
#include <string>

namespace olvanectl {

// record INDEX [--for SECONDS] [--vcd FILE]
struct RecordWords {
    std::string index;
    std::optional<std::string> seconds;
    std::optional<std::string> vcd;
};

// Throws Failure when the board is unplugged or the bench reset during the recording.
void recordCommand(const olvane::bench::BenchLocation &location, const RecordWords &words);

} // namespace olvanectl
