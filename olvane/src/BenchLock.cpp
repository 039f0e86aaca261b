// SPDX-License-Identifier: MIT
#include "BenchLock.h"

#include "BoardOperations.h"
#include "ChangeLog.h"
#include "Wires.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace olvane::bench {

BenchStatus initialiseBenchMutex(Layout &layout) {
    // The pthread functions return their error number; they do not set errno.
    new (layout.header.lock.bytes) pthread_mutex_t;
    pthread_mutexattr_t attributes;
    int error = pthread_mutexattr_init(&attributes);
    if (error != 0) {
        return benchError(BenchProblem::CannotCreate, std::strerror(error));
    }
    error = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    if (error == 0) {
        error = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    }
    if (error == 0) {
        error = pthread_mutex_init(&benchMutex(layout.header), &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
    if (error != 0) {
        return benchError(BenchProblem::CannotCreate, std::strerror(error));
    }
    return Done{};
}

namespace {

// Puts back the slot and the wire that a change under way saved, unless the change's log
// record was published (then the change was whole, the wire's part with it). Restoring is
// idempotent, so dying here is recovered too.
void rollBackChange(Layout &layout) {
    Header &header = layout.header;
    const uint32_t saved = header.undoValid.load(std::memory_order_acquire);
    const bool slotSaved = (saved & kUndoSlot) != 0 && header.undoSlot < OLVANE_DEVICE_COUNT;
    const bool published =
        slotSaved && layout.changeLogs[header.undoSlot].count.load(std::memory_order_relaxed) !=
                         header.undoChangeCount.load(std::memory_order_relaxed);
    if (!published) {
        if (slotSaved) {
            layout.slots[header.undoSlot].board = header.undo;
        }
        if ((saved & kUndoWire) != 0 && header.undoWireIndex < kWireCapacity) {
            layout.wires.wires[header.undoWireIndex] = header.undoWireState;
        }
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    header.undoValid.store(0, std::memory_order_release);
}

// Saves the wire at index beside whatever the change under way saved.
void saveWire(Layout &layout, std::size_t index) {
    Header &header = layout.header;
    header.undoWireIndex = static_cast<uint32_t>(index);
    header.undoWireState = layout.wires.wires[index];
    header.undoValid.store(header.undoValid.load(std::memory_order_relaxed) | kUndoWire,
                           std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

} // namespace

BenchResult<BenchLock> BenchLock::acquire(Layout &layout, uint64_t nowNs) {
    pthread_mutex_t &mutex = benchMutex(layout.header);
    int result = pthread_mutex_lock(&mutex);
    if (result == EOWNERDEAD) {
        // The previous holder died: if it was changing a slot, the slot may be half written;
        // if it was applying wires' changes, which of them it got to is in the wires.
        rollBackChange(layout);
        rebuildWireIndex(layout, true);
        result = pthread_mutex_consistent(&mutex);
        if (result != 0) {
            pthread_mutex_unlock(&mutex);
        }
    }
    if (result == ENOTRECOVERABLE) {
        return benchError(BenchProblem::UnrecoverableLock);
    }
    if (result != 0) {
        return benchError(BenchProblem::BrokenLock, std::strerror(result));
    }
    if (layout.header.retired.load(std::memory_order_acquire) != 0) {
        pthread_mutex_unlock(&mutex);
        return benchError(BenchProblem::Retired);
    }
    BenchLock lock(layout);
    const uint64_t dueNs = layout.header.earliestDueNs.load(std::memory_order_relaxed);
    if (dueNs != 0) {
        // The changes made under the lock are logged at the time their due changes were
        // applied by: a caller's reading taken before it waited may be older than the last
        // change logged, which commitAt() allows for.
        if (nowNs == 0) {
            nowNs = monotonicNs();
        }
        lock.changeTimeNs_ = nowNs;
        if (dueNs <= nowNs) {
            applyDueChanges(lock, nowNs);
        }
    }
    return lock;
}

uint64_t BenchLock::changeTimeNs() const {
    if (changeTimeNs_ == 0) {
        changeTimeNs_ = monotonicNs();
    }
    return changeTimeNs_;
}

BenchLock::BenchLock(BenchLock &&other) noexcept
    : layout_(other.layout_), changeTimeNs_(other.changeTimeNs_) {
    other.layout_ = nullptr;
}

BenchLock::~BenchLock() {
    if (layout_ != nullptr) {
        pthread_mutex_unlock(&benchMutex(layout_->header));
    }
}

SlotChange::SlotChange(const BenchLock &lock, std::size_t slot, std::size_t wireIndex)
    : lock_(lock), layout_(lock.layout()), slot_(slot), board_(lock.layout().slots[slot].board),
      wireIndex_(wireIndex) {
    Header &header = layout_.header;
    if (wireIndex_ < kWireCapacity) {
        saveWire(layout_, wireIndex_);
    }
    header.undoSlot = static_cast<uint32_t>(slot);
    header.undo = board_;
    header.undoChangeCount.store(layout_.changeLogs[slot].count.load(std::memory_order_relaxed),
                                 std::memory_order_relaxed);
    header.undoValid.store(header.undoValid.load(std::memory_order_relaxed) | kUndoSlot,
                           std::memory_order_release);
    // Only the order of this process's own stores matters to whoever recovers after its
    // death: the flag must be set before the first byte of the slot changes.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

SlotChange::SlotChange(const BenchLock &lock, std::size_t slot)
    : SlotChange(lock, slot, kWireCapacity) {}

Wire &SlotChange::wire() const {
    return layout_.wires.wires[wireIndex_];
}

void SlotChange::commit() {
    commitAt(0);
}

void SlotChange::commitAt(uint64_t timeNs) {
    Header &header = layout_.header;
    const uint64_t before = packSnapshot(snapshotOf(header.undo));
    const uint64_t after = packSnapshot(snapshotOf(board_));
    if (after != before) {
        // Never before the last change logged: the log stays in time order.
        ChangeLog &log = layout_.changeLogs[slot_];
        const uint64_t logged = log.count.load(std::memory_order_relaxed);
        const uint64_t lastNs = logged == 0 ? 0 : log.records[(logged - 1) % kChangeLogSize].timeNs;
        const uint64_t loggedNs = std::max(timeNs != 0 ? timeNs : lock_.changeTimeNs(), lastNs);
        appendChange(log, loggedNs, after);
        if ((layout_.wires.fromSlots >> slot_ & 1u) != 0) {
            noteChangeOfSlot(layout_, slot_, before, after, loggedNs);
        }
    }
    // One store ends the slot's change and the wire's together.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    header.undoValid.store(0, std::memory_order_release);
    committed_ = true;
}

SlotChange::~SlotChange() {
    if (!committed_) {
        rollBackChange(layout_);
    }
}

WireChange::WireChange(const BenchLock &lock, std::size_t wireIndex)
    : layout_(lock.layout()), wire_(lock.layout().wires.wires[wireIndex]) {
    saveWire(layout_, wireIndex);
}

void WireChange::commit() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    layout_.header.undoValid.store(0, std::memory_order_release);
    committed_ = true;
}

WireChange::~WireChange() {
    if (!committed_) {
        rollBackChange(layout_);
    }
}

} // namespace olvane::bench
