// SPDX-License-Identifier: MIT
// The change log of a slot: appended under the bench lock by every change that alters what
// the board shows (a level, a direction, tristate, or whether it is plugged in), and read
// by anyone without the lock.
//
// Appending writes record n, then publishes it by raising count to n + 1 (release). A
// writer killed before that leaves nothing visible: readers never look past count, and
// the next writer overwrites the half-written record. A reader copies records, then checks
// count again: a record whose place a writer may have started to reuse (count has reached
// n + kChangeLogSize) is counted as lost, never returned torn.
#pragma once

#include "BenchLayout.h"

#include <cstdint>
#include <vector>

namespace olvane::bench {

// What a board shows: the 48 levels, the port directions, tristate, and whether a board
// is plugged in at all.
struct BoardSnapshot {
    uint8_t levels[OLVANE_PORT_COUNT] = {};
    uint8_t directionMask = 0; // bit p set: port p is an output
    bool tristate = false;
    bool present = false;

    friend bool operator==(const BoardSnapshot &, const BoardSnapshot &) = default;
};

BoardSnapshot snapshotOf(const BoardState &board);
// Levels in bytes 0 to 5, direction mask in byte 6, byte 7: bit 0 tristate, bit 1 present.
uint64_t packSnapshot(const BoardSnapshot &snapshot);
BoardSnapshot unpackSnapshot(uint64_t packed);

// Under the bench lock: appends a change at a time.
void appendChange(ChangeLog &log, uint64_t timeNs, uint64_t packedSnapshot);

struct Change {
    uint64_t sequence = 0; // counts the slot's changes from 0
    uint64_t timeNs = 0;   // CLOCK_MONOTONIC
    BoardSnapshot snapshot;
};

// Follows one slot's log from a given change on, without the lock.
class ChangeReader {
public:
    ChangeReader(const ChangeLog &log, uint64_t nextSequence) : log_(log), next_(nextSequence) {}

    // Appends the changes published since the last call, in order, to changes; returns how
    // many were overwritten before they could be read (those are skipped).
    uint64_t readNew(std::vector<Change> &changes);

    uint64_t nextSequence() const { return next_; }

private:
    const ChangeLog &log_;
    uint64_t next_;
};

} // namespace olvane::bench
