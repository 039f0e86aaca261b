// SPDX-License-Identifier: MIT
#include "SimulatedBackend.h"

#include "BoardOperations.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace olvane::bench {

uint32_t SimulatedBackend::queryDeviceInfo(const SlotCall &call, uint32_t nameCapacity,
                                           DeviceInfo &info) {
    const BoardState &board = call.slotState().board;
    info.productId = board.productId;
    const std::string_view name = boardName(board);
    // A name longer than the capacity is cut: 12 bytes with room for 8 give a nameLength of 8. No
    // terminator is written, so readers must go by nameLength, and nameCapacity must not exceed
    // the room in info.name.
    info.nameLength = std::min(static_cast<uint32_t>(name.size()), nameCapacity);
    std::memcpy(info.name, name.data(), info.nameLength);
    return OLVANE_OK;
}

uint32_t SimulatedBackend::configure(const SlotCall &call, const Configuration &configuration) {
    // Direction, tristate and latches go into one change with a single commit, made after the last
    // of them is set.
    SlotChange change(*call.lock, call.slot);
    change.board().directionMask = configuration.directionMask;
    change.board().tristate = configuration.tristate ? 1 : 0;
    std::memcpy(change.board().latches, configuration.latches, OLVANE_PORT_COUNT);
    change.commit();
    return OLVANE_OK;
}

uint32_t SimulatedBackend::readAll(const SlotCall &call, uint8_t (&levels)[OLVANE_PORT_COUNT]) {
    readLevels(call.slotState().board, levels);
    return OLVANE_OK;
}

uint32_t SimulatedBackend::write1(const SlotCall &call, std::size_t line, bool high) {
    const std::size_t port = line / OLVANE_LINES_PER_PORT;
    const auto bit = static_cast<uint8_t>(1u << (line % OLVANE_LINES_PER_PORT));
    SlotChange change(*call.lock, call.slot);
    uint8_t &latch = change.board().latches[port];
    // Only this line's bit changes, and the port's other latches keep their values. The latch is
    // set whichever direction the port has.
    latch = static_cast<uint8_t>(high ? latch | bit : latch & ~bit);
    change.commit();
    return OLVANE_OK;
}

// Hands slots back unchanged without looking at the snapshot, as a simulated board has no server
// to ask.
uint32_t SimulatedBackend::presentAmong(const BoardsSnapshot &, uint32_t slots) {
    return slots;
}

} // namespace olvane::bench
