// SPDX-License-Identifier: MIT
// A rig: whatever holds the boards that the five functions reach, seen from outside them.
// The conformance tests set up and check a board only through a rig, so that they hold for
// every kind of board the library can reach, each kind being one rig.
//
// A fresh rig holds one board, in slot 0, as a new bench does: product
// OLVANE_MARROWGATE_PRODUCT_ID under a name that says it is simulated, all ports inputs,
// tristate off, latches low and inputs pulled up. The five functions called by the test
// reach the rig's boards while the rig lives.
#pragma once

#include <OLVANE.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace conformance {

// One byte per port, in the order of the five functions' data (A0, B0, C0, A1, B1, C1).
using PortBytes = std::array<uint8_t, OLVANE_PORT_COUNT>;

// What a slot's board holds, as the board itself keeps it.
struct SlotView {
    bool present = false;      // false: the slot is empty (the bench keeps zeros there)
    uint8_t directionMask = 0; // bit p set: port p is an output
    uint8_t tristate = 0;      // 0 off, 1 on: any other value is a fault the tests catch
    PortBytes latches{};
    PortBytes levels{}; // what the lines show: latches where driven, inputs elsewhere

    bool operator==(const SlotView &) const = default;
};

// Every slot as observed, and a fingerprint of everything else that a call could change
// (call counts, change logs): two states are equal only if no call changed anything.
struct RigState {
    std::array<SlotView, OLVANE_DEVICE_COUNT> slots;
    std::string fingerprint;

    bool operator==(const RigState &) const = default;
};

class Rig {
public:
    Rig() = default;
    virtual ~Rig() = default;
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;
    Rig(Rig &&) = delete;
    Rig &operator=(Rig &&) = delete;

    // Puts a new board into the slot, in place of any there: all ports inputs, tristate
    // off, latches low, inputs pulled up.
    virtual void plug(std::size_t slot, uint32_t productId, const std::string &name) = 0;
    virtual void unplug(std::size_t slot) = 0;
    // What the outside world drives on the slot's lines from now on.
    virtual void driveInputs(std::size_t slot, const PortBytes &inputs) = 0;

    virtual SlotView observe(std::size_t slot) const = 0;
    // Everything beyond the slots' views that any of the five functions could change,
    // in a form only compared for equality.
    virtual std::string fingerprint() const = 0;

    RigState state() const {
        RigState result;
        for (std::size_t slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
            result.slots[slot] = observe(slot);
        }
        result.fingerprint = fingerprint();
        return result;
    }
};

// For gtest's messages: a state that changed shows what changed.
void PrintTo(const SlotView &view, std::ostream *out);
void PrintTo(const RigState &state, std::ostream *out);

} // namespace conformance
