// SPDX-License-Identifier: MIT
// `olvanectl pattern`: drives a board's inputs with a moving pattern on a fixed schedule
// until --for runs out or SIGINT/SIGTERM arrives, then puts back the inputs that were there
// before it, unless --leave.
#pragma once

#include "BenchFile.h"
#include "BenchLayout.h"
#include "ExitStatus.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace olvanectl {

enum class PatternKind { Counter, Walk, Random };

// The six input bytes of step n: counter drives n as a 48-bit number (port 0 the low
// byte); walk drives line n mod 48 alone high; random ignores n.
std::array<uint8_t, OLVANE_PORT_COUNT> patternStep(PatternKind kind, uint64_t step,
                                                   uint64_t randomBits);

// pattern INDEX counter|walk|random [--rate HZ] [--for SECONDS] [--leave]
struct PatternWords {
    std::string index;
    std::string kind;
    std::optional<std::string> rate;
    std::optional<std::string> seconds;
    bool leave = false; // the inputs stay as the last step left them
};

ExitStatus patternCommand(const olvane::bench::BenchLocation &location, const PatternWords &words);

} // namespace olvanectl
