// SPDX-License-Identifier: MIT
// The bench lock and the one way to change a slot. The lock is a robust process-shared
// mutex, so a process killed while holding it does not leave it locked; and each change of
// a slot first saves the slot in the header, so the next locker after such a death puts
// the half-changed slot back as it was.
#pragma once

#include "BenchLayout.h"
#include "BenchResult.h"

#include <cstddef>

namespace olvane::bench {

// Sets up the mutex of a new bench.
BenchStatus initialiseBenchMutex(Layout &layout);

// The bench's mutex, held. The only way to get one is acquire(), so holding a BenchLock
// means holding the mutex.
class [[nodiscard]] BenchLock {
public:
    // Takes the mutex, first putting back a slot that a dead holder left half changed. Fails
    // with Retired (the bench was replaced, which is checked under the mutex, and the mutex
    // is released again), UnrecoverableLock or BrokenLock.
    static BenchResult<BenchLock> acquire(Layout &layout);

    BenchLock(BenchLock &&other) noexcept;
    BenchLock &operator=(BenchLock &&) = delete;
    BenchLock(const BenchLock &) = delete;
    BenchLock &operator=(const BenchLock &) = delete;
    ~BenchLock();

    Layout &layout() const { return *layout_; }

private:
    explicit BenchLock(Layout &layout) : layout_(&layout) {}
    Layout *layout_; // null only once moved from
};

// A change of one slot under the lock. The slot as it was, and how many changes its log
// held, are saved on construction; the change is made through board(), and kept only by
// commit(). A change left uncommitted (an exception, an early return) is rolled back when
// the SlotChange ends, exactly as a killed writer's change is by the next locker.
//
// commit() appends a change of what the board shows to the slot's change log, and drops
// the saved copy. Publishing the log record is the change's point of no return: recovery
// after a death puts the slot back only while the log still holds the saved count, so the
// log never keeps a change that was undone, and never misses one that was kept.
class SlotChange {
public:
    SlotChange(const BenchLock &lock, std::size_t slot);
    ~SlotChange();
    SlotChange(const SlotChange &) = delete;
    SlotChange &operator=(const SlotChange &) = delete;

    BoardState &board() const { return board_; }
    void commit();

private:
    Layout &layout_;
    std::size_t slot_;
    BoardState &board_;
    bool committed_ = false;
};

} // namespace olvane::bench
