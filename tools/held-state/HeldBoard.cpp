// SPDX-License-Identifier: MIT
#include "HeldBoard.h"

#include <algorithm>

namespace held {

namespace {

// Keeps a picture of one board's latches, directions and tristate flag in step with the device
// calls made here. Latches are tracked by line in two masks, setLines_ for those written and
// heldLines_ for those written or learned from a read, so a set line is always a held one too.
// Since DIO_Configure takes every latch at once, configure first fills the gaps through
// learnLatches and readLevels.
constexpr uint64_t kPortLines = (uint64_t{1} << OLVANE_LINES_PER_PORT) - 1;

using board::linesOf;
using board::portsOf;

// The eight bits of a port in a word of lines.
uint64_t portLines(uint64_t lines, unsigned port) {
    return (lines >> (port * OLVANE_LINES_PER_PORT)) & kPortLines;
}

} // namespace

uint32_t HeldBoard::readLevels(PortBytes &levels) {
    uint8_t data[OLVANE_PORT_COUNT] = {};
    const uint32_t status = DIO_ReadAll(deviceIndex_, data);
    if (status != OLVANE_OK) {
        return status;
    }
    std::copy(std::begin(data), std::end(data), levels.begin());
    // The latches that this process has not set are taken to be as the lines are now.
    const uint64_t kept = learning_ == LatchLearning::LastRead ? setLines_ : heldLines_;
    if (kept != kAllLines) {
        const uint64_t held = linesOf(configuration_.latches);
        // Kept lines hold their bit and the others take their level: on one port, held 0x0F, kept
        // 0x03 and levels 0xF0 give 0xF3.
        configuration_.latches = portsOf((held & kept) | (linesOf(levels) & ~kept));
        heldLines_ = kAllLines;
    }
    return OLVANE_OK;
}

uint32_t HeldBoard::learnLatches() {
    if (heldLines_ == kAllLines) {
        return OLVANE_OK;
    }
    PortBytes levels{};
    return readLevels(levels);
}

LineWrite HeldBoard::writeLine(unsigned line, bool high) {
    const uint32_t status =
        DIO_Write1(deviceIndex_, static_cast<int32_t>(line), static_cast<int32_t>(high ? 1 : 0));
    if (status != OLVANE_OK) {
        return {status, std::nullopt};
    }
    const unsigned port = line / OLVANE_LINES_PER_PORT;
    // Taken before setLines_ grows, so the write that sets a port's last unknown line goes from
    // empty to a value and counts as a change.
    const std::optional<uint8_t> before = latch(port);
    const uint64_t bit = uint64_t{1} << line;
    const uint64_t lines = linesOf(configuration_.latches);
    configuration_.latches = portsOf(high ? (lines | bit) : (lines & ~bit));
    setLines_ |= bit;
    heldLines_ |= bit;
    if (latch(port) == before) {
        return {OLVANE_OK, std::nullopt};
    }
    return {OLVANE_OK, port};
}

uint32_t HeldBoard::configure(const ConfigurationChange &change) {
    for (unsigned port = 0; port < OLVANE_PORT_COUNT; ++port) {
        // A port whose latches the change supplies needs no learning. One read fills every gap, so
        // the loop stops at the first.
        if (!change.latches[port] && !portLatchHeld(port)) {
            if (const uint32_t status = learnLatches(); status != OLVANE_OK) {
                return status;
            }
            break;
        }
    }
    BoardConfiguration wanted = configuration_;
    wanted.directionMask = change.directionMask.value_or(wanted.directionMask);
    wanted.tristate = change.tristate.value_or(wanted.tristate);
    for (unsigned port = 0; port < OLVANE_PORT_COUNT; ++port) {
        wanted.latches[port] = change.latches[port].value_or(wanted.latches[port]);
    }
    const uint16_t mask = wanted.directionMask;
    const uint32_t status =
        DIO_Configure(deviceIndex_, wanted.tristate ? 1 : 0, &mask, wanted.latches.data());
    if (status != OLVANE_OK) {
        return status;
    }
    configuration_ = wanted;
    configured_ = true;
    // The call wrote all the latches, so those only learned from a read now count as set too.
    setLines_ = kAllLines;
    heldLines_ = kAllLines;
    return OLVANE_OK;
}

bool HeldBoard::portLatchHeld(unsigned port) const {
    return portLines(heldLines_, port) == kPortLines;
}

std::optional<bool> HeldBoard::tristate() const {
    if (!configured_) {
        return std::nullopt;
    }
    return configuration_.tristate;
}

std::optional<bool> HeldBoard::portIsOutput(unsigned port) const {
    if (!configured_) {
        return std::nullopt;
    }
    return ((configuration_.directionMask >> port) & 1u) != 0;
}

std::optional<uint8_t> HeldBoard::latch(unsigned port) const {
    // Tests setLines_, not heldLines_: a latch merely learned from a read stays unknown here,
    // though configure would write it back.
    if (portLines(setLines_, port) != kPortLines) {
        return std::nullopt;
    }
    return configuration_.latches[port];
}

} // namespace held
