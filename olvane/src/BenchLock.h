// The bench lock and the one way to change a slot. The lock is a robust process-shared
// mutex, so a process killed while holding it does not leave it locked; and each change of
// a slot first saves the slot in the header, so the next locker after such a death puts
// the half-changed slot back as it was.
#pragma once

#include "BenchLayout.h"

#include <cstddef>

namespace olvane::bench {

// Sets up the mutex of a new bench.
bool initialiseBenchMutex(Layout &layout);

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

// A change of one slot under the lock: the slot as it was is saved on construction and
// the saved copy dropped on destruction, when the change is complete.
class SlotChange {
public:
    SlotChange(const BenchLock &lock, std::size_t slot);
    ~SlotChange();
    SlotChange(const SlotChange &) = delete;
    SlotChange &operator=(const SlotChange &) = delete;

    BoardState &board() const { return board_; }

private:
    Header &header_;
    BoardState &board_;
};

} // namespace olvane::bench
