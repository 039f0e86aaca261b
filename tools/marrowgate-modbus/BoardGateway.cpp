// SPDX-License-Identifier: MIT
#include "BoardGateway.h"

namespace gateway {

namespace {

// Holds one board's configuration and latch image beside the device calls that change them. The
// private readAll and configureBoard return the raw device status and update the held state; the
// public methods turn that status into a Modbus exception. knownLines_ marks the latches that can
// be relied on: writeLine adds one bit, while readAll and configureBoard fill the whole set. The
// watchdog measures from the last noted request and tristates the board through the same two
// calls, so the held configuration follows a trip as well.
constexpr uint64_t kPortLines = (uint64_t{1} << OLVANE_LINES_PER_PORT) - 1;

using board::linesOf;
using board::portsOf;

} // namespace

ModbusException exceptionForStatus(uint32_t status) {
    if (status == OLVANE_OK) {
        return ModbusException::None;
    }
    return status == OLVANE_ERROR_NO_DEVICE ? ModbusException::GatewayTargetFailed
                                            : ModbusException::ServerDeviceFailure;
}

ModbusException BoardGateway::checkPresent() const {
    // Bit n of the mask stands for device index n: with index 2 and a mask of binary 0101, the
    // shift leaves 1 and the board is present.
    const uint32_t present = GetDevices();
    return ((present >> deviceIndex_) & 1u) != 0 ? ModbusException::None
                                                 : ModbusException::GatewayTargetFailed;
}

uint32_t BoardGateway::readAll(PortBytes &levels) {
    // The levels land in a local array first, so the caller's levels stay untouched when the call
    // fails.
    uint8_t data[OLVANE_PORT_COUNT] = {};
    const uint32_t status = DIO_ReadAll(deviceIndex_, data);
    if (status != OLVANE_OK) {
        return status;
    }
    for (unsigned port = 0; port < OLVANE_PORT_COUNT; ++port) {
        levels[port] = data[port];
    }
    if (knownLines_ != kAllLines) {
        // The latches that no write has set yet are taken to be as the lines are now.
        const uint64_t held = linesOf(configuration_.latches);
        const uint64_t read = linesOf(levels);
        configuration_.latches = portsOf((held & knownLines_) | (read & ~knownLines_));
        knownLines_ = kAllLines;
    }
    return OLVANE_OK;
}

uint32_t BoardGateway::configureBoard(const BoardConfiguration &wanted) {
    const uint16_t mask = wanted.directionMask;
    const uint32_t status =
        DIO_Configure(deviceIndex_, wanted.tristate ? 1 : 0, &mask, wanted.latches.data());
    if (status == OLVANE_OK) {
        configuration_ = wanted;
        // A configuration carries a value for every latch, so nothing is left to learn from the
        // lines.
        knownLines_ = kAllLines;
    }
    return status;
}

ModbusException BoardGateway::readLevels(PortBytes &levels) {
    return exceptionForStatus(readAll(levels));
}

ModbusException BoardGateway::learnLatches() {
    if (knownLines_ == kAllLines) {
        return ModbusException::None;
    }
    // The levels are thrown away: the read is made for what readAll does to the latch image.
    PortBytes levels{};
    return readLevels(levels);
}

ModbusException BoardGateway::writeLine(unsigned line, bool high) {
    const uint32_t status =
        DIO_Write1(deviceIndex_, static_cast<int32_t>(line), static_cast<int32_t>(high ? 1 : 0));
    if (status != OLVANE_OK) {
        return exceptionForStatus(status);
    }
    uint64_t lines = linesOf(configuration_.latches);
    const uint64_t bit = uint64_t{1} << line;
    lines = high ? (lines | bit) : (lines & ~bit);
    configuration_.latches = portsOf(lines);
    // From here on readAll leaves this latch alone. Once every line has been written, learnLatches
    // needs no read.
    knownLines_ |= bit;
    return ModbusException::None;
}

ModbusException BoardGateway::configure(const BoardConfiguration &wanted) {
    return exceptionForStatus(configureBoard(wanted));
}

ModbusException BoardGateway::readIdentity(BoardIdentity &identity) const {
    uint32_t productId = 0;
    // Goes in as the room in the name array and comes back as the length of the name.
    uint32_t nameLength = OLVANE_NAME_CAPACITY;
    const uint32_t status = QueryDeviceInfo(deviceIndex_, &productId, &nameLength,
                                            identity.name.data(), nullptr, nullptr);
    if (status != OLVANE_OK) {
        return exceptionForStatus(status);
    }
    identity.productId = productId;
    // A library of the same ABI might report more than it was allowed to copy.
    identity.nameLength = nameLength < OLVANE_NAME_CAPACITY ? nameLength : OLVANE_NAME_CAPACITY;
    return ModbusException::None;
}

bool BoardGateway::portLatchKnown(unsigned port) const {
    // Port 2 counts as known once bits 16 to 23 are all set; seven of the eight are not enough.
    return ((knownLines_ >> (port * OLVANE_LINES_PER_PORT)) & kPortLines) == kPortLines;
}

void BoardGateway::noteRequest(TimePoint now) {
    silentSince_ = now;
}

std::optional<TimePoint> BoardGateway::watchdogDeadline() const {
    if (watchdogTimeoutMs_ == OLVANE_MODBUS_WATCHDOG_OFF || safeState_) {
        return std::nullopt;
    }
    // The time runs from the last noted request, not from when the timeout was set: a request at
    // 1000 ms with a timeout of 500 ms gives 1500 ms.
    return silentSince_ + Milliseconds(watchdogTimeoutMs_);
}

WatchdogEvent BoardGateway::checkWatchdog(TimePoint now) {
    const std::optional<TimePoint> deadline = watchdogDeadline();
    if (!deadline || now < *deadline) {
        return {};
    }
    WatchdogEvent event{WatchdogOutcome::Tripped, watchdogTimeoutMs_, OLVANE_OK};
    // The directions and data it holds, with the latches not known yet read first.
    PortBytes levels{};
    // configureBoard sends every latch, so unknown ones would go out as made-up values. If the
    // read fails, the configure call is skipped and the event carries the read's status.
    uint32_t status = knownLines_ == kAllLines ? OLVANE_OK : readAll(levels);
    if (status == OLVANE_OK) {
        BoardConfiguration safe = configuration_;
        // Directions and latches are sent unchanged. The held tristate flag stays on after the
        // trip until another configure clears it, as leaveSafeState resets only safeState_.
        safe.tristate = true;
        status = configureBoard(safe);
    }
    if (status != OLVANE_OK) {
        // Tried again after another timeout rather than at every turn of the loop.
        silentSince_ = now;
        event.outcome = WatchdogOutcome::FailedToTrip;
        event.status = status;
        return event;
    }
    safeState_ = true;
    ++watchdogTrips_;
    return event;
}

} // namespace gateway
