// SPDX-License-Identifier: MIT
// The bench that one olvanectl command works on, opened and checked, and its lock.
#pragma once

#include "BenchFile.h"
#include "BenchLock.h"

#include <cstddef>

namespace olvanectl {

class BenchSession {
public:
    // Opens (creating it if missing) the bench; throws Failure with what is wrong and
    // how to recover.
    explicit BenchSession(olvane::bench::BenchLocation location);

    const olvane::bench::BenchLocation &location() const { return location_; }
    olvane::bench::Layout &layout() const { return mapping_.layout(); }

private:
    olvane::bench::BenchLocation location_;
    olvane::bench::BenchMapping mapping_;
};

// The bench lock, held; throws Failure when the bench was replaced meanwhile (olvanectl
// reset) or its lock is beyond recovery.
class HeldLock {
public:
    explicit HeldLock(const BenchSession &session);

    const olvane::bench::BenchLock &lock() const { return lock_; }

private:
    olvane::bench::BenchLock lock_;
};

// Throws UsageError unless the slot holds a board (must be called under the lock).
void requireBoard(const olvane::bench::Layout &layout, std::size_t slot);

// Throws UsageError unless the slot holds a board of this bench, not a remote one: the
// command (named in the message) needs what lives on the board's own machine, its inputs or
// its change log (must be called under the lock).
void requireLocalBoard(const olvane::bench::Layout &layout, std::size_t slot, const char *command);

} // namespace olvanectl
