// SPDX-License-Identifier: MIT
#include "Rig.h"

#include <iomanip>

namespace conformance {

namespace {

// Writes slot views and whole rig states as text for gtest's messages. A state prints each slot
// through the SlotView overload, which shows latches and levels as two-digit hex bytes, and ends
// with the fingerprint.
void printPorts(const char *what, const PortBytes &ports, std::ostream &out) {
    out << ' ' << what;
    for (const uint8_t port : ports) {
        out << ' ' << std::hex << std::setw(2) << std::setfill('0') << unsigned{port};
    }
    // Hex and the zero fill stay set on the stream, so without this the next slot number would
    // print in hex.
    out << std::dec << std::setfill(' ');
}

} // namespace

void PrintTo(const SlotView &view, std::ostream *out) {
    *out << (view.present ? "board," : "empty,") << " direction 0x" << std::hex
         << unsigned{view.directionMask} << std::dec << " tristate " << unsigned{view.tristate};
    printPorts("latches", view.latches, *out);
    printPorts("levels", view.levels, *out);
}

void PrintTo(const RigState &state, std::ostream *out) {
    for (std::size_t slot = 0; slot < state.slots.size(); ++slot) {
        *out << "\n  slot " << slot << ": ";
        PrintTo(state.slots[slot], out);
    }
    *out << "\n  " << state.fingerprint;
}

} // namespace conformance
