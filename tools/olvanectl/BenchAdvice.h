// SPDX-License-Identifier: MIT
// What olvanectl tells a person about a bench it cannot use: what is wrong, and how to get
// a good bench back. The bench code only says which kind of problem it found.
#pragma once

#include "BenchFile.h"

#include <string>

namespace olvanectl {

// One line: the bench, what is wrong with it (with the detail the bench code gave), and
// what to do about it.
std::string explainBenchProblem(const olvane::bench::BenchLocation &location,
                                const olvane::bench::BenchError &error);

// One line for a bench whose lock could not be taken: it is beyond recovery (its holder
// died and the lock was let go unrecovered, so no one can take it again), broken, or the
// bench was replaced while the command used it.
std::string explainLockProblem(const olvane::bench::BenchLocation &location,
                               const olvane::bench::BenchError &error);

// One line for a reset that left what is at the location alone, as it is not a bench (the
// WrongMagic of recreateBench): what it is, and how to replace it all the same.
std::string explainRefusedReset(const olvane::bench::BenchLocation &location,
                                const olvane::bench::BenchError &error);

} // namespace olvanectl
