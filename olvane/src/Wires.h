// SPDX-License-Identifier: MIT
// Wires between the lines of the bench's boards: an output line FROM whose changes reach an
// input line TO after a delay, inverted or not, bouncing or not.
//
// A wire keeps no queue. What TO shows at a time follows from FROM's own change log, shifted
// by the delay, with the bounce worked out from each edge: the wire keeps its place in that
// log (a cursor) and the edge it is delivering. Its bound is the log's: a wire that falls
// more than kChangeLogSize records of FROM's slot behind (a delay longer than the log lasts
// at FROM's rate) cannot know what came between, and stops, marked overrun, with TO back on
// its own input. A queue of the bench's own would have bounded the changes in flight by
// another, smaller number, and cost a copy of every change that FROM's log already holds.
//
// The changes that fall due are applied by BenchLock::acquire, under the lock, in the order
// of their times; each is recorded in TO's change log at its due time. Each application is
// one SlotChange of TO that covers the wire too, so that a death in the middle of it neither
// doubles nor loses it.
#pragma once

#include "BenchLayout.h"

#include <cstddef>
#include <cstdint>

namespace olvane::bench {

class BenchLock;

inline constexpr uint32_t kMaxWireDelayUs = 10'000'000;
inline constexpr uint32_t kMaxBounceCount = 100;

// Where a wire runs and how, as olvanectl wire gives it (judged already).
struct WireSpec {
    std::size_t fromSlot = 0;
    std::size_t fromLine = 0;
    std::size_t toSlot = 0;
    std::size_t toLine = 0;
    uint32_t delayUs = 0;
    bool invert = false;
    uint32_t bounceCount = 0;
    uint32_t bounceTimeUs = 0;
};

inline std::size_t wireIndex(std::size_t toSlot, std::size_t toLine) {
    return toSlot * OLVANE_LINE_COUNT + toLine;
}
inline std::size_t wireToSlot(std::size_t index) {
    return index / OLVANE_LINE_COUNT;
}
inline std::size_t wireToLine(std::size_t index) {
    return index % OLVANE_LINE_COUNT;
}

// What a line of a board does as the FROM end of a wire sees it, from a change log record.
WireDrive driveOf(uint64_t packedSnapshot, std::size_t line);

// Whether a wire's fields are all in range, its boards plugged in and of this bench: the
// only wires that the bench works. A broken bench's others are left alone.
bool isSoundWire(const Layout &layout, std::size_t index);

// Under the lock. Each is one change that a death undoes whole.
// Adds a wire on a free TO line (or one whose wire an unplugging removed).
void addWire(const BenchLock &lock, const WireSpec &spec);
// Removes the wire ending at index: TO reads its own input from now on. unpluggedSlot: the
// slot whose board is being unplugged, which the wire's entry then keeps for status; or
// OLVANE_DEVICE_COUNT to free the entry.
void removeWire(const BenchLock &lock, std::size_t index, std::size_t unpluggedSlot);

// Applies, in the order of their times, every wire's change due at or before nowNs.
void applyDueChanges(const BenchLock &lock, uint64_t nowNs);

// A change of a slot's board was just logged (packed snapshots before and after, logged at
// timeNs): the wires from that slot whose line it moved have a change due.
void noteChangeOfSlot(Layout &layout, std::size_t slot, uint64_t before, uint64_t after,
                      uint64_t timeNs);

// Rebuilds what the table lets a change find at once (the working wires, the slots they
// come from) and the earliest due time. After a death, every working wire is looked at again
// at the next acquire: how far the dead process got is known only from the wires themselves.
void rebuildWireIndex(Layout &layout, bool afterDeath);

} // namespace olvane::bench
