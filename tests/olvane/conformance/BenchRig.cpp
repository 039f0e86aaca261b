// SPDX-License-Identifier: MIT
#include "BenchRig.h"

#include "BoardOperations.h"

#include <algorithm>
#include <sstream>

namespace conformance {

void BenchRig::plug(std::size_t slot, uint32_t productId, const std::string &name) {
    bench_.plug(slot, productId, name);
}

void BenchRig::unplug(std::size_t slot) {
    bench_.unplug(slot);
}

void BenchRig::driveInputs(std::size_t slot, const PortBytes &inputs) {
    bench_.setInputs(slot, inputs);
}

// Sets no product id or name in the view, so a test that compares views alone does not see those
// two change.
SlotView viewOfBoard(const olvane::bench::BoardState &board) {
    SlotView view;
    view.present = board.present != 0;
    view.directionMask = board.directionMask;
    view.tristate = board.tristate;
    // The length comes from the board's array alone, so the view's latches must have room for at
    // least as many bytes.
    std::copy(std::begin(board.latches), std::end(board.latches), view.latches.begin());
    // Levels are worked out from the whole board, not copied from one field as the latches are.
    olvane::bench::readLevels(board, view.levels.data());
    return view;
}

SlotView BenchRig::observe(std::size_t slot) const {
    return viewOfBoard(bench_.boards().at(slot));
}

// The slots with their statistics and change logs as a digest, and the bench-wide count of
// GetDevices calls.
std::string BenchRig::fingerprint() const {
    const BenchFixture::ChangeableState changeable = bench_.changeableState();
    std::ostringstream text;
    // std::hex stays in force until std::dec; without the switch back, a count of 16 would read as
    // 10.
    text << "slots digest " << std::hex << changeable.slotsDigest << std::dec
         << ", GetDevices calls " << changeable.getDevicesCalls;
    return text.str();
}

} // namespace conformance
