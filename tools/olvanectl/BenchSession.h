// SPDX-License-Identifier: MIT
// The bench that one olvanectl command works on, opened and checked, and the locked view
// of one of its slots.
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

// The bench lock, or a Failure when it is beyond recovery.
class HeldLock : public olvane::bench::BenchLock {
public:
    explicit HeldLock(const BenchSession &session);
};

// Throws UsageError unless the slot holds a board (must be called under the lock).
void requireBoard(const olvane::bench::Layout &layout, std::size_t slot);

} // namespace olvanectl
