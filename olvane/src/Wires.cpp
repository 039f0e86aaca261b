// SPDX-License-Identifier: MIT
#include "Wires.h"

#include "BenchLock.h"
#include "BoardOperations.h"
#include "ChangeLog.h"

#include <algorithm>
#include <limits>

namespace olvane::bench {

namespace {

constexpr uint64_t kNsPerUs = 1000;

WireDrive wiredDrive(const Wire &wire, WireDrive from) {
    if (from == WireDrive::Released || wire.invert == 0) {
        return from;
    }
    return from == WireDrive::High ? WireDrive::Low : WireDrive::High;
}

// An edge reaches TO as the new level, then bounces back to the old one and on again
// bounceCount times: 2 * bounceCount + 1 steps.
uint32_t stepCount(const Wire &wire) {
    return 2 * wire.bounceCount + 1;
}

bool delivering(const Wire &wire) {
    return wire.stepsDone < stepCount(wire);
}

// When a step of the edge being delivered falls due: spread evenly over the bounce time,
// to the microsecond, the last one at the bounce time.
uint64_t stepDueNs(const Wire &wire, uint32_t step) {
    if (wire.bounceCount == 0) {
        return wire.edgeNs;
    }
    const uint64_t offsetUs = uint64_t{step} * wire.bounceTimeUs / (2 * uint64_t{wire.bounceCount});
    return wire.edgeNs + offsetUs * kNsPerUs;
}

void driveLine(BoardState &board, std::size_t line, WireDrive drive) {
    const std::size_t port = line / OLVANE_LINES_PER_PORT;
    const auto bit = static_cast<uint8_t>(1u << (line % OLVANE_LINES_PER_PORT));
    if (drive == WireDrive::Released) {
        board.wiredMask[port] = static_cast<uint8_t>(board.wiredMask[port] & ~bit);
        board.wiredLevels[port] = static_cast<uint8_t>(board.wiredLevels[port] & ~bit);
        return;
    }
    board.wiredMask[port] = static_cast<uint8_t>(board.wiredMask[port] | bit);
    board.wiredLevels[port] = static_cast<uint8_t>(
        drive == WireDrive::High ? board.wiredLevels[port] | bit : board.wiredLevels[port] & ~bit);
}

// Whether records of FROM's log that the wire has not taken yet were overwritten.
bool lostRecords(const Wire &wire, uint64_t count) {
    return wire.cursor > count || count - wire.cursor > kChangeLogSize;
}

// Skips the records of FROM's log that leave the wire's line as the wire knows it, and sets
// nextDueNs to when its next change is due (0: none yet). False when records it had not
// taken were overwritten. Needs no undo: each record skipped moves nothing, and a death in
// the middle leaves nextDueNs to be looked at again (rebuildWireIndex).
bool settle(const Layout &layout, Wire &wire) {
    const ChangeLog &log = layout.changeLogs[wire.fromSlot];
    const uint64_t count = log.count.load(std::memory_order_relaxed);
    if (lostRecords(wire, count)) {
        return false;
    }
    const auto known = static_cast<WireDrive>(wire.known);
    uint64_t dueNs = 0;
    for (; wire.cursor < count; ++wire.cursor) {
        const ChangeRecord &record = log.records[wire.cursor % kChangeLogSize];
        if (driveOf(record.snapshot, wire.fromLine) != known) {
            dueNs = std::max<uint64_t>(record.timeNs + uint64_t{wire.delayUs} * kNsPerUs, 1);
            break;
        }
    }
    // A new edge cuts the bounce of the one before it short.
    if (delivering(wire) && (dueNs == 0 || stepDueNs(wire, wire.stepsDone) < dueNs)) {
        dueNs = std::max<uint64_t>(stepDueNs(wire, wire.stepsDone), 1);
    }
    wire.nextDueNs = dueNs;
    return true;
}

// The changes that the wire would still have brought: the rest of its edge's steps, and the
// edges of FROM it has not taken (of those its log still holds).
uint64_t pendingChanges(const Layout &layout, const Wire &wire) {
    uint64_t pending = delivering(wire) ? stepCount(wire) - wire.stepsDone : 0;
    const ChangeLog &log = layout.changeLogs[wire.fromSlot];
    const uint64_t count = log.count.load(std::memory_order_relaxed);
    if (wire.cursor >= count) {
        return pending;
    }
    auto known = static_cast<WireDrive>(wire.known);
    for (uint64_t sequence =
             std::max(wire.cursor, count - std::min<uint64_t>(count, kChangeLogSize));
         sequence < count; ++sequence) {
        const WireDrive drive =
            driveOf(log.records[sequence % kChangeLogSize].snapshot, wire.fromLine);
        if (drive != known) {
            ++pending;
            known = drive;
        }
    }
    return pending;
}

// Stops a wire (overrun, or an end unplugged): TO reads its own input from the lock's time,
// and what the wire would still have brought is dropped, counted for status.
void stopWire(const BenchLock &lock, std::size_t index, WireCondition condition,
              std::size_t unpluggedSlot) {
    Layout &layout = lock.layout();
    {
        SlotChange change(lock, wireToSlot(index), index);
        Wire &wire = change.wire();
        wire.droppedChanges = pendingChanges(layout, wire);
        driveLine(change.board(), wireToLine(index), WireDrive::Released);
        wire.condition = static_cast<uint8_t>(condition);
        wire.unpluggedSlot = static_cast<uint8_t>(unpluggedSlot);
        wire.applied = static_cast<uint8_t>(WireDrive::Released);
        wire.stepsDone = stepCount(wire);
        wire.nextDueNs = 0;
        change.commit();
    }
    rebuildWireIndex(layout, false);
}

// Applies the wire's next change, which settle() found due at its nextDueNs: a new edge of
// FROM reaching TO, or a step of the edge's bounce. One change of TO's slot with the wire.
void applyNextChange(const BenchLock &lock, std::size_t index) {
    Layout &layout = lock.layout();
    SlotChange change(lock, wireToSlot(index), index);
    Wire &wire = change.wire();
    const uint64_t dueNs = wire.nextDueNs;
    const ChangeLog &log = layout.changeLogs[wire.fromSlot];
    if (wire.cursor < log.count.load(std::memory_order_relaxed)) {
        const ChangeRecord &record = log.records[wire.cursor % kChangeLogSize];
        const uint64_t arrivalNs = record.timeNs + uint64_t{wire.delayUs} * kNsPerUs;
        if (std::max<uint64_t>(arrivalNs, 1) == dueNs) {
            wire.known = static_cast<uint8_t>(driveOf(record.snapshot, wire.fromLine));
            wire.previous = wire.applied;
            wire.target =
                static_cast<uint8_t>(wiredDrive(wire, static_cast<WireDrive>(wire.known)));
            wire.edgeNs = arrivalNs;
            wire.stepsDone = 0;
            ++wire.cursor;
        }
    }
    if (delivering(wire) && std::max<uint64_t>(stepDueNs(wire, wire.stepsDone), 1) == dueNs) {
        wire.applied = wire.stepsDone % 2 == 0 ? wire.target : wire.previous;
        ++wire.stepsDone;
        driveLine(change.board(), wireToLine(index), static_cast<WireDrive>(wire.applied));
    }
    if (!settle(layout, wire)) {
        wire.nextDueNs = 1; // the search stops it next, as overrun
    }
    change.commitAt(dueNs);
}

bool isKnownDrive(uint8_t drive) {
    return drive <= static_cast<uint8_t>(WireDrive::High);
}

bool isLocalBoard(const BoardState &board) {
    return board.present != 0 && board.backend == static_cast<uint32_t>(SlotBackend::Simulated);
}

} // namespace

WireDrive driveOf(uint64_t packedSnapshot, std::size_t line) {
    const BoardSnapshot snapshot = unpackSnapshot(packedSnapshot);
    const std::size_t port = line / OLVANE_LINES_PER_PORT;
    const bool driven =
        snapshot.present && !snapshot.tristate && ((snapshot.directionMask >> port) & 1u) != 0;
    if (!driven) {
        return WireDrive::Released;
    }
    return ((snapshot.levels[port] >> (line % OLVANE_LINES_PER_PORT)) & 1u) != 0 ? WireDrive::High
                                                                                 : WireDrive::Low;
}

bool isSoundWire(const Layout &layout, std::size_t index) {
    const Wire &wire = layout.wires.wires[index];
    return wire.condition == static_cast<uint8_t>(WireCondition::Working) &&
           wire.fromSlot < OLVANE_DEVICE_COUNT && wire.fromLine < OLVANE_LINE_COUNT &&
           wireIndex(wire.fromSlot, wire.fromLine) != index && wire.invert <= 1 &&
           wire.delayUs <= kMaxWireDelayUs && wire.bounceCount <= kMaxBounceCount &&
           (wire.bounceCount == 0 ||
            (wire.bounceTimeUs >= 2 * wire.bounceCount && wire.bounceTimeUs <= kMaxWireDelayUs)) &&
           wire.stepsDone <= stepCount(wire) && isKnownDrive(wire.known) &&
           isKnownDrive(wire.applied) && isKnownDrive(wire.previous) && isKnownDrive(wire.target) &&
           isLocalBoard(layout.slots[wire.fromSlot].board) &&
           isLocalBoard(layout.slots[wireToSlot(index)].board);
}

void addWire(const BenchLock &lock, const WireSpec &spec) {
    Layout &layout = lock.layout();
    const std::size_t index = wireIndex(spec.toSlot, spec.toLine);
    {
        WireChange change(lock, index);
        Wire &wire = change.wire();
        wire = Wire{};
        wire.condition = static_cast<uint8_t>(WireCondition::Working);
        wire.fromSlot = static_cast<uint8_t>(spec.fromSlot);
        wire.fromLine = static_cast<uint8_t>(spec.fromLine);
        wire.invert = spec.invert ? 1 : 0;
        wire.delayUs = spec.delayUs;
        wire.bounceCount = spec.bounceCount;
        wire.bounceTimeUs = spec.bounceTimeUs;
        // What FROM drives now reaches TO after the delay, as an edge would.
        const WireDrive now =
            driveOf(packSnapshot(snapshotOf(layout.slots[spec.fromSlot].board)), spec.fromLine);
        wire.known = static_cast<uint8_t>(now);
        wire.cursor = layout.changeLogs[spec.fromSlot].count.load(std::memory_order_relaxed);
        wire.applied = static_cast<uint8_t>(WireDrive::Released);
        wire.stepsDone = stepCount(wire);
        if (now != WireDrive::Released) {
            wire.previous = static_cast<uint8_t>(WireDrive::Released);
            wire.target = static_cast<uint8_t>(wiredDrive(wire, now));
            wire.edgeNs = lock.changeTimeNs() + uint64_t{wire.delayUs} * kNsPerUs;
            wire.stepsDone = 0;
        }
        wire.nextDueNs = delivering(wire) ? wire.edgeNs : 0;
        change.commit();
    }
    rebuildWireIndex(layout, false);
}

void removeWire(const BenchLock &lock, std::size_t index, std::size_t unpluggedSlot) {
    if (unpluggedSlot < OLVANE_DEVICE_COUNT) {
        stopWire(lock, index, WireCondition::Unplugged, unpluggedSlot);
        return;
    }
    Layout &layout = lock.layout();
    {
        SlotChange change(lock, wireToSlot(index), index);
        driveLine(change.board(), wireToLine(index), WireDrive::Released);
        change.wire() = Wire{};
        change.commit();
    }
    rebuildWireIndex(layout, false);
}

void applyDueChanges(const BenchLock &lock, uint64_t nowNs) {
    Layout &layout = lock.layout();
    WireTable &table = layout.wires;
    for (;;) {
        // The wire whose change is due first: its change is logged before any later one.
        std::size_t first = kWireCapacity;
        uint64_t firstDueNs = std::numeric_limits<uint64_t>::max();
        const std::size_t working = std::min<std::size_t>(table.workingCount, kWireCapacity);
        for (std::size_t i = 0; i < working; ++i) {
            const std::size_t index = table.working[i];
            if (index < kWireCapacity) {
                const uint64_t dueNs = table.wires[index].nextDueNs;
                if (dueNs != 0 && dueNs < firstDueNs) {
                    first = index;
                    firstDueNs = dueNs;
                }
            }
        }
        if (first == kWireCapacity || firstDueNs > nowNs) {
            layout.header.earliestDueNs.store(first == kWireCapacity ? 0 : firstDueNs,
                                              std::memory_order_relaxed);
            return;
        }
        Wire &wire = table.wires[first];
        if (!isSoundWire(layout, first)) {
            wire.nextDueNs = 0; // a broken bench's: left alone
            continue;
        }
        if (!settle(layout, wire)) {
            stopWire(lock, first, WireCondition::Overrun, OLVANE_DEVICE_COUNT);
            continue;
        }
        // A due time that was only a bound (a change of FROM that moved another line, a look
        // after a death) is looked for again among all the wires' due times.
        if (wire.nextDueNs == firstDueNs) {
            applyNextChange(lock, first);
        }
    }
}

void noteChangeOfSlot(Layout &layout, std::size_t slot, uint64_t before, uint64_t after,
                      uint64_t timeNs) {
    WireTable &table = layout.wires;
    uint64_t earliestNs = layout.header.earliestDueNs.load(std::memory_order_relaxed);
    const std::size_t working = std::min<std::size_t>(table.workingCount, kWireCapacity);
    for (std::size_t i = 0; i < working; ++i) {
        const std::size_t index = table.working[i];
        if (index >= kWireCapacity) {
            continue;
        }
        Wire &wire = table.wires[index];
        if (wire.fromSlot != slot || wire.fromLine >= OLVANE_LINE_COUNT) {
            continue;
        }
        // The bound: FROM's log holds the changes the wire has yet to bring. Well before it
        // wraps, the records that move other lines are skipped; once it has overwritten one
        // the wire had not taken, the wire is stopped, overrun, at the next acquire.
        const uint64_t count = layout.changeLogs[slot].count.load(std::memory_order_relaxed);
        if (count - wire.cursor > kChangeLogSize / 2 && !lostRecords(wire, count)) {
            settle(layout, wire);
            if (wire.nextDueNs != 0 && (earliestNs == 0 || wire.nextDueNs < earliestNs)) {
                earliestNs = wire.nextDueNs;
            }
        }
        if (lostRecords(wire, count)) {
            wire.nextDueNs = 1;
            earliestNs = 1;
            continue;
        }
        if (driveOf(before, wire.fromLine) == driveOf(after, wire.fromLine)) {
            continue;
        }
        const uint64_t dueNs = std::max<uint64_t>(timeNs + uint64_t{wire.delayUs} * kNsPerUs, 1);
        if (wire.nextDueNs == 0 || dueNs < wire.nextDueNs) {
            wire.nextDueNs = dueNs;
        }
        if (earliestNs == 0 || dueNs < earliestNs) {
            earliestNs = dueNs;
        }
    }
    layout.header.earliestDueNs.store(earliestNs, std::memory_order_relaxed);
}

void rebuildWireIndex(Layout &layout, bool afterDeath) {
    WireTable &table = layout.wires;
    uint32_t fromSlots = 0;
    uint32_t working = 0;
    uint64_t earliestNs = 0;
    for (std::size_t index = 0; index < kWireCapacity; ++index) {
        if (!isSoundWire(layout, index)) {
            continue;
        }
        Wire &wire = table.wires[index];
        table.working[working++] = static_cast<uint16_t>(index);
        fromSlots |= 1u << wire.fromSlot;
        if (afterDeath) {
            wire.nextDueNs = 1;
        }
        if (wire.nextDueNs != 0 && (earliestNs == 0 || wire.nextDueNs < earliestNs)) {
            earliestNs = wire.nextDueNs;
        }
    }
    table.workingCount = working;
    table.fromSlots = fromSlots;
    layout.header.earliestDueNs.store(earliestNs, std::memory_order_relaxed);
}

} // namespace olvane::bench
