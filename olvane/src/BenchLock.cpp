// SPDX-License-Identifier: MIT
#include "BenchLock.h"

#include "BoardOperations.h"
#include "ChangeLog.h"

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

// Puts back the slot that a change under way saved, unless the change's log record was
// published (then the change was whole). Restoring is idempotent, so dying here is
// recovered too.
void rollBackChange(Layout &layout) {
    Header &header = layout.header;
    if (header.undoValid.load(std::memory_order_acquire) != 0 &&
        header.undoSlot < OLVANE_DEVICE_COUNT) {
        const uint64_t logged =
            layout.changeLogs[header.undoSlot].count.load(std::memory_order_relaxed);
        if (logged == header.undoChangeCount.load(std::memory_order_relaxed)) {
            layout.slots[header.undoSlot].board = header.undo;
        }
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    header.undoValid.store(0, std::memory_order_release);
}

} // namespace

BenchResult<BenchLock> BenchLock::acquire(Layout &layout) {
    pthread_mutex_t &mutex = benchMutex(layout.header);
    int result = pthread_mutex_lock(&mutex);
    if (result == EOWNERDEAD) {
        // The previous holder died: if it was changing a slot, the slot may be half written.
        rollBackChange(layout);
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
    return BenchLock(layout);
}

BenchLock::BenchLock(BenchLock &&other) noexcept : layout_(other.layout_) {
    other.layout_ = nullptr;
}

BenchLock::~BenchLock() {
    if (layout_ != nullptr) {
        pthread_mutex_unlock(&benchMutex(layout_->header));
    }
}

SlotChange::SlotChange(const BenchLock &lock, std::size_t slot)
    : layout_(lock.layout()), slot_(slot), board_(lock.layout().slots[slot].board) {
    Header &header = layout_.header;
    header.undoSlot = static_cast<uint32_t>(slot);
    header.undo = board_;
    header.undoChangeCount.store(layout_.changeLogs[slot].count.load(std::memory_order_relaxed),
                                 std::memory_order_relaxed);
    header.undoValid.store(1, std::memory_order_release);
    // Only the order of this process's own stores matters to whoever recovers after its
    // death: the flag must be set before the first byte of the slot changes.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void SlotChange::commit() {
    Header &header = layout_.header;
    const uint64_t before = packSnapshot(snapshotOf(header.undo));
    const uint64_t after = packSnapshot(snapshotOf(board_));
    if (after != before) {
        appendChange(layout_.changeLogs[slot_], monotonicNs(), after);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    header.undoValid.store(0, std::memory_order_release);
    committed_ = true;
}

SlotChange::~SlotChange() {
    if (!committed_) {
        rollBackChange(layout_);
    }
}

} // namespace olvane::bench
