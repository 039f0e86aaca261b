// SPDX-License-Identifier: MIT
#include "BenchSession.h"

#include "BenchAdvice.h"
#include "ExitStatus.h"

#include <utility>

namespace olvanectl {

using namespace olvane::bench;

BenchSession::BenchSession(BenchLocation location) : location_(std::move(location)) {
    auto opened = openBench(location_, true);
    if (!opened) {
        throw Failure(explainBenchProblem(location_, opened.error()));
    }
    mapping_ = std::move(opened->mapping);
}

namespace {

BenchLock acquireOrThrow(const BenchSession &session) {
    auto lock = BenchLock::acquire(session.layout());
    if (!lock) {
        throw Failure(explainLockProblem(session.location(), lock.error()));
    }
    return std::move(*lock);
}

} // namespace

HeldLock::HeldLock(const BenchSession &session) : lock_(acquireOrThrow(session)) {}

void requireBoard(const Layout &layout, std::size_t slot) {
    if (layout.slots[slot].board.present == 0) {
        throw UsageError("slot " + std::to_string(slot) + " is empty");
    }
}

} // namespace olvanectl
