// SPDX-License-Identifier: MIT
// What a program holds of one board because the ABI cannot read it back: the port
// directions, the tristate flag and the 48 output latches, with the device calls that read
// and change them. Every call returns the device library's status, and the held state
// changes only after the call that makes the change has succeeded.
//
// A process knows only what it set itself: a part is known once this process's own
// DIO_Configure (directions, tristate, every latch) or DIO_Write1 (one latch) has set it,
// and another program's configuration is never seen. A configuration takes the parts still
// unknown as: every port an input, tristate off, and each latch as a read found its line
// (learned from the levels, since a line of an output port reads as its latch while
// tristate is off).
#pragma once

#include <BoardLevels.h>
#include <OLVANE.h>

#include <array>
#include <cstdint>
#include <optional>

namespace held {

using board::PortBytes;

// What one DIO_Configure sets.
struct BoardConfiguration {
    uint16_t directionMask = 0;
    bool tristate = false;
    PortBytes latches{};
};

// The parts of the configuration that one DIO_Configure changes; each part left empty is
// written as it is held.
struct ConfigurationChange {
    std::optional<uint16_t> directionMask;
    std::optional<bool> tristate;
    std::array<std::optional<uint8_t>, OLVANE_PORT_COUNT> latches{};
};

// Which read gives a latch that this process has not set.
enum class LatchLearning {
    FirstRead, // the first successful read, kept from then on
    LastRead,  // every successful read, so a configuration takes what the board showed last
};

// What a DIO_Write1 did.
struct LineWrite {
    uint32_t status = OLVANE_OK;
    // The port whose known latch (HeldBoard::latch) the write changed: its value, or its
    // last unknown line set. A port that is an input shows such a change in no level.
    std::optional<unsigned> changedLatch;
};

class HeldBoard {
public:
    explicit HeldBoard(int32_t deviceIndex, LatchLearning learning = LatchLearning::FirstRead)
        : deviceIndex_(deviceIndex), learning_(learning) {}

    int32_t deviceIndex() const { return deviceIndex_; }

    // DIO_ReadAll: the 48 levels, from which the latches not set are learned.
    uint32_t readLevels(PortBytes &levels);
    // Makes every latch held, with one DIO_ReadAll if a latch is neither set nor learned.
    uint32_t learnLatches();
    // DIO_Write1 of one line (below OLVANE_LINE_COUNT).
    LineWrite writeLine(unsigned line, bool high);
    // One DIO_Configure of the held configuration with change applied. A latch that the
    // change leaves as it is is learned first (one DIO_ReadAll) if it is not held yet; a
    // failed read leaves out the DIO_Configure and returns the read's status.
    uint32_t configure(const ConfigurationChange &change);

    // The configuration that the next DIO_Configure starts from: what this process set,
    // with the parts it did not as the header says.
    const BoardConfiguration &configuration() const { return configuration_; }
    // Whether a port's eight latches are held, set or learned, so that a configuration
    // that keeps them needs no read first.
    bool portLatchHeld(unsigned port) const;

    // The parts that this process has set itself; empty while they are unknown.
    std::optional<bool> tristate() const;
    std::optional<bool> portIsOutput(unsigned port) const;
    // Known when all eight lines of the port are.
    std::optional<uint8_t> latch(unsigned port) const;

private:
    static constexpr uint64_t kAllLines = (uint64_t{1} << OLVANE_LINE_COUNT) - 1;

    int32_t deviceIndex_;
    LatchLearning learning_;
    BoardConfiguration configuration_;
    bool configured_ = false; // directions and tristate set by a DIO_Configure
    uint64_t setLines_ = 0;   // bit n: line n's latch set by this process
    uint64_t heldLines_ = 0;  // bit n: line n's latch set or learned
};

} // namespace held
