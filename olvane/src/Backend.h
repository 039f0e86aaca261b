// SPDX-License-Identifier: MIT
// The work of the device functions on one kind of board. The front end (olvane.cpp) checks
// every argument in the documented order, finds the slot that a device index names and
// keeps the call counters and the default index's binding; the backend that holds the slot
// does what the call asks of its board. A backend hands its results to the front end,
// never to the caller's buffers, so that a failing call writes nothing there.
#pragma once

#include "BenchLayout.h"
#include "BenchLock.h"

#include <cstddef>
#include <cstdint>

namespace olvane::bench {

struct DeviceInfo {
    uint32_t productId = 0;
    uint32_t nameLength = 0; // at most the capacity the caller gave
    char name[OLVANE_NAME_CAPACITY] = {};
};

struct Configuration {
    uint8_t directionMask = 0; // checked: only the board's ports
    bool tristate = false;
    uint8_t latches[OLVANE_PORT_COUNT] = {};
};

// One call on one slot. A backend that works in the bench's memory gets the bench lock,
// held for the whole call. One that waits on a network (waitsOnNetwork) gets none, so that
// no other process waits on its network: it works from the slot's board as it was when the
// call began, and its statistics, which it writes as single atomic stores.
struct SlotCall {
    const BenchLock *lock; // null for a backend that waits on a network
    std::size_t slot;
    const BoardState &board;
    BoardStatistics &statistics;

    // Under the lock only.
    Slot &slotState() const { return lock->layout().slots[slot]; }
};

// The boards of the bench's slots, copied under the lock for GetDevices.
using BoardsSnapshot = BoardState[OLVANE_DEVICE_COUNT];

// Each returns an OLVANE status: OLVANE_OK, or why the board could not do it.
class Backend {
public:
    Backend() = default;
    virtual ~Backend() = default;
    Backend(const Backend &) = delete;
    Backend &operator=(const Backend &) = delete;
    Backend(Backend &&) = delete;
    Backend &operator=(Backend &&) = delete;

    // Whether the board's work waits on a network: then it is done without the bench lock,
    // and a process that asks for local boards only (OLVANE_LOCAL_ONLY) does not see it.
    virtual bool waitsOnNetwork() const = 0;

    virtual uint32_t queryDeviceInfo(const SlotCall &call, uint32_t nameCapacity,
                                     DeviceInfo &info) = 0;
    virtual uint32_t configure(const SlotCall &call, const Configuration &configuration) = 0;
    virtual uint32_t readAll(const SlotCall &call, uint8_t (&levels)[OLVANE_PORT_COUNT]) = 0;
    virtual uint32_t write1(const SlotCall &call, std::size_t line, bool high) = 0;
    // Of the slots in `slots` (a mask of plugged-in slots that this backend holds), those
    // whose board is there to be used. Called without the lock, on the boards as they were.
    virtual uint32_t presentAmong(const BoardsSnapshot &boards, uint32_t slots) = 0;
};

// The backend that holds a plugged-in board, or null for a kind this library does not
// know (a slot that a newer olvane filled).
Backend *backendOf(const BoardState &board);

} // namespace olvane::bench
