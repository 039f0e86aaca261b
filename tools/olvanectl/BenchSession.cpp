// SPDX-License-Identifier: MIT
#include "BenchSession.h"

#include "BenchAdvice.h"
#include "ExitStatus.h"

#include <utility>

namespace olvanectl {

using namespace olvane::bench;

BenchSession::BenchSession(BenchLocation location) : location_(std::move(location)) {
    OpenedBench opened = openBench(location_, true);
    if (!opened.mapping) {
        throw Failure(explainBenchProblem(location_, opened.problem, opened.detail));
    }
    mapping_ = std::move(opened.mapping);
}

HeldLock::HeldLock(const BenchSession &session) : BenchLock(session.layout()) {
    if (!held()) {
        throw Failure(explainUnrecoverableLock(session.location()));
    }
}

void requireBoard(const Layout &layout, std::size_t slot) {
    if (layout.slots[slot].board.present == 0) {
        throw UsageError("slot " + std::to_string(slot) + " is empty");
    }
}

} // namespace olvanectl
