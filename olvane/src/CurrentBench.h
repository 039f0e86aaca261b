// The bench that the five device functions use: the one OLVANE_BENCH names, or the user's
// default. Each thread keeps its mapping until OLVANE_BENCH changes or the bench is
// replaced, so the usual call costs one environment lookup and a string compare.
#pragma once

#include "BenchLayout.h"

namespace olvane::bench {

// Null when there is no usable bench; a missing one is created first.
Layout *currentBench();

} // namespace olvane::bench
