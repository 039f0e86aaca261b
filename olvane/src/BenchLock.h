// SPDX-License-Identifier: MIT
// The bench lock and the one way to change a slot. The lock is a robust process-shared
// mutex, so a process killed while holding it does not leave it locked; and each change of
// a slot first saves the slot in the header, so the next locker after such a death puts
// the half-changed slot back as it was. A change of a wire saves the wire beside it, and
// the two are kept or put back together.
//
// Taking the lock applies the wires' changes that have fallen due: every process that takes
// it passes through here, so no process needs to run for a wire to work.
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
    // Takes the mutex, first putting back a slot that a dead holder left half changed, then
    // applies the wires' changes due by now. Fails with Retired (the bench was replaced,
    // which is checked under the mutex, and the mutex is released again), UnrecoverableLock
    // or BrokenLock. nowNs: the caller's own reading of CLOCK_MONOTONIC, for a call that
    // needs one anyway (DIO_ReadAll), or 0; the clock is read only when a change is due.
    static BenchResult<BenchLock> acquire(Layout &layout, uint64_t nowNs = 0);

    BenchLock(BenchLock &&other) noexcept;
    BenchLock &operator=(BenchLock &&) = delete;
    BenchLock(const BenchLock &) = delete;
    BenchLock &operator=(const BenchLock &) = delete;
    ~BenchLock();

    Layout &layout() const { return *layout_; }

    // The time of the changes made under this lock (CLOCK_MONOTONIC): read once, at the
    // first that asks, or when the lock was taken if a wire's change was due. Every change
    // made under one lock is logged at one time, no earlier than the wires' changes applied
    // before it, so that every log stays in time order.
    uint64_t changeTimeNs() const;

private:
    explicit BenchLock(Layout &layout) : layout_(&layout) {}
    Layout *layout_; // null only once moved from
    mutable uint64_t changeTimeNs_ = 0;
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
//
// A change of the slot may go with a change of one wire (its TO end on the slot, or its
// entry in the table): both are saved, and kept or put back together.
class SlotChange {
public:
    SlotChange(const BenchLock &lock, std::size_t slot);
    SlotChange(const BenchLock &lock, std::size_t slot, std::size_t wireIndex);
    ~SlotChange();
    SlotChange(const SlotChange &) = delete;
    SlotChange &operator=(const SlotChange &) = delete;

    BoardState &board() const { return board_; }
    Wire &wire() const;
    // Logs the change at the lock's time, or at a wire's due time (no earlier than the last
    // change logged, which the order of due changes ensures).
    void commit();
    void commitAt(uint64_t timeNs);

private:
    const BenchLock &lock_;
    Layout &layout_;
    std::size_t slot_;
    BoardState &board_;
    std::size_t wireIndex_;
    bool committed_ = false;
};

// A change of one wire's entry alone (a new wire): saved, and kept only by commit().
class WireChange {
public:
    WireChange(const BenchLock &lock, std::size_t wireIndex);
    ~WireChange();
    WireChange(const WireChange &) = delete;
    WireChange &operator=(const WireChange &) = delete;

    Wire &wire() const { return wire_; }
    void commit();

private:
    Layout &layout_;
    Wire &wire_;
    bool committed_ = false;
};

} // namespace olvane::bench
