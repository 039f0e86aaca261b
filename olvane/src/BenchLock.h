// SPDX-License-Identifier: MIT
// The bench lock and the one way to change a slot. The lock is a robust process-shared
// mutex, so a process killed while holding it does not leave it locked; and each change of
// a slot first saves the slot in the header, so the next locker after such a death puts
// the half-changed slot back as it was.
#pragma once

#include "BenchLayout.h"

#include <cstddef>

namespace olvane::bench {

// Sets up the mutex of a new bench. Returns 0, or the error number of the call that failed
// (the pthread functions return it; they do not set errno).
int initialiseBenchMutex(Layout &layout);

class BenchLock {
public:
    explicit BenchLock(Layout &layout);
    ~BenchLock();
    BenchLock(const BenchLock &) = delete;
    BenchLock &operator=(const BenchLock &) = delete;

    // False when the lock could not be taken (a bench whose mutex is beyond recovery).
    bool held() const { return held_; }
    Layout &layout() const { return layout_; }

private:
    Layout &layout_;
    bool held_ = false;
};

// A change of one slot under the lock: the slot as it was, and how many changes its log
// held, are saved on construction. On destruction, when the change is complete, a change
// of what the board shows is appended to the slot's change log, and the saved copy is
// dropped. Publishing the log record is the change's point of no return: recovery after a
// death puts the slot back only while the log still holds the saved count, so the log
// never keeps a change that was undone, and never misses one that was kept.
class SlotChange {
public:
    SlotChange(const BenchLock &lock, std::size_t slot);
    ~SlotChange();
    SlotChange(const SlotChange &) = delete;
    SlotChange &operator=(const SlotChange &) = delete;

    BoardState &board() const { return board_; }

private:
    Layout &layout_;
    std::size_t slot_;
    BoardState &board_;
};

} // namespace olvane::bench
