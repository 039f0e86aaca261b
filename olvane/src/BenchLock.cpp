// SPDX-License-Identifier: MIT
#include "BenchLock.h"

#include "BoardOperations.h"
#include "ChangeLog.h"

#include <cerrno>

namespace olvane::bench {

int initialiseBenchMutex(Layout &layout) {
    pthread_mutexattr_t attributes;
    int error = pthread_mutexattr_init(&attributes);
    if (error != 0) {
        return error;
    }
    error = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    if (error == 0) {
        error = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    }
    if (error == 0) {
        error = pthread_mutex_init(&layout.header.mutex, &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
    return error;
}

namespace {

// The previous holder died. If it was changing a slot, the slot may be half written: put
// back the copy it saved first, unless the change's log record was published (then the
// change was whole). Restoring is idempotent, so dying here is recovered too.
void recoverAfterDeadHolder(Layout &layout) {
    Header &header = layout.header;
    if (header.undoValid.load(std::memory_order_acquire) != 0 && header.undoSlot < kSlotCount) {
        const uint64_t logged =
            layout.changeLogs[header.undoSlot].count.load(std::memory_order_relaxed);
        if (logged == layout.undoChangeCount.load(std::memory_order_relaxed)) {
            layout.slots[header.undoSlot].board = header.undo;
        }
    }
    header.undoValid.store(0, std::memory_order_release);
}

} // namespace

BenchLock::BenchLock(Layout &layout) : layout_(layout) {
    int result = pthread_mutex_lock(&layout_.header.mutex);
    if (result == EOWNERDEAD) {
        recoverAfterDeadHolder(layout_);
        result = pthread_mutex_consistent(&layout_.header.mutex);
    }
    held_ = result == 0;
}

BenchLock::~BenchLock() {
    if (held_) {
        pthread_mutex_unlock(&layout_.header.mutex);
    }
}

SlotChange::SlotChange(const BenchLock &lock, std::size_t slot)
    : layout_(lock.layout()), slot_(slot), board_(lock.layout().slots[slot].board) {
    Header &header = layout_.header;
    header.undoSlot = static_cast<uint32_t>(slot);
    header.undo = board_;
    layout_.undoChangeCount.store(layout_.changeLogs[slot].count.load(std::memory_order_relaxed),
                                  std::memory_order_relaxed);
    header.undoValid.store(1, std::memory_order_release);
    // Only the order of this process's own stores matters to whoever recovers after its
    // death: the flag must be set before the first byte of the slot changes.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

SlotChange::~SlotChange() {
    Header &header = layout_.header;
    const uint64_t before = packSnapshot(snapshotOf(header.undo));
    const uint64_t after = packSnapshot(snapshotOf(board_));
    if (after != before) {
        appendChange(layout_.changeLogs[slot_], monotonicNs(), after);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    header.undoValid.store(0, std::memory_order_release);
}

} // namespace olvane::bench
