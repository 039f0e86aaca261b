// SPDX-License-Identifier: MIT
#include "BenchSession.h"

#include "BenchAdvice.h"
#include "ExitStatus.h"
#include "RemoteBoard.h"

#include <utility>

namespace olvanectl {

using namespace olvane::bench;

// Opens through location_, as the parameter has been moved from by then. A failure throws out of
// the constructor, so a session that exists has its mapping, and layout() refers into it: the
// session must outlive every use of that reference.
BenchSession::BenchSession(BenchLocation location) : location_(std::move(location)) {
    auto opened = openBench(location_, true);
    if (!opened) {
        throw Failure(explainBenchProblem(location_, opened.error()));
    }
    mapping_ = std::move(opened->mapping);
}

namespace {

// A function of its own because HeldLock initialises lock_ from it: a failure becomes an exception
// before any HeldLock exists.
BenchLock acquireOrThrow(const BenchSession &session) {
    auto lock = BenchLock::acquire(session.layout());
    if (!lock) {
        throw Failure(explainLockProblem(session.location(), lock.error()));
    }
    // *lock is an lvalue inside the result, so it is not moved without being told to.
    return std::move(*lock);
}

} // namespace

HeldLock::HeldLock(const BenchSession &session) : lock_(acquireOrThrow(session)) {}

// The slot is not range-checked here; callers pass one that parseSlotIndex has accepted.
void requireBoard(const Layout &layout, std::size_t slot) {
    if (layout.slots[slot].board.present == 0) {
        throw UsageError("slot " + std::to_string(slot) + " is empty");
    }
}

void requireLocalBoard(const Layout &layout, std::size_t slot, const char *command) {
    // First, so that an empty slot is reported as empty before its contents are read as a board.
    requireBoard(layout, slot);
    const BoardState &board = layout.slots[slot].board;
    if (isRemote(board)) {
        const std::string index = std::to_string(slot);
        throw UsageError(std::string(command) + ": slot " + index + " holds a remote board, " +
                         formatRemoteAddress(remoteAddressOf(board)) +
                         ": its inputs and change log live on the other machine; to watch it "
                         "here use 'marrowgate-dio monitor -d " +
                         index + "', or run olvanectl on the gateway's machine");
    }
}

} // namespace olvanectl
