// SPDX-License-Identifier: MIT
// `olvanectl pattern`: drives a board's inputs with a moving pattern on a fixed schedule
// until --for runs out or SIGINT/SIGTERM arrives.
#pragma once

#include "BenchFile.h"
#include "BenchLayout.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace olvanectl {

enum class PatternKind { Counter, Walk, Random };

// The six input bytes of step n: counter drives n as a 48-bit number (port 0 the low
// byte); walk drives line n mod 48 alone high; random ignores n.
std::array<uint8_t, olvane::bench::kPortCount> patternStep(PatternKind kind, uint64_t step,
                                                           uint64_t randomBits);

int patternCommand(const olvane::bench::BenchLocation &location,
                   const std::vector<std::string> &words);

} // namespace olvanectl
