// SPDX-License-Identifier: MIT
// One board as the gateway serves it: the state it holds for the board, the device calls
// that read and change it, and its watchdog.
//
// The ABI cannot read latches or directions back, so the gateway holds them: the direction
// mask and tristate flag (0 and off until a client writes them), and one 48-bit image of
// the output latches, which starts as the levels of the board's first successful read. A
// line written before that read is known from the write. The held state changes only
// after the device call that makes the change has succeeded.
#pragma once

#include "GatewayClock.h"
#include "ModbusProtocol.h"

#include <BoardLevels.h>
#include <OLVANE.h>
#include <OLVANE_MODBUS.h>

#include <array>
#include <cstdint>
#include <optional>

namespace gateway {

using board::PortBytes;

// What one DIO_Configure call sets.
struct BoardConfiguration {
    uint16_t directionMask = 0;
    bool tristate = false;
    PortBytes latches{};
};

struct BoardIdentity {
    uint32_t productId = 0;
    uint32_t nameLength = 0; // at most OLVANE_NAME_CAPACITY
    std::array<char, OLVANE_NAME_CAPACITY> name{};
};

// What a watchdog check did.
enum class WatchdogOutcome {
    NotDue,
    Tripped,      // the board is tristated and flagged
    FailedToTrip, // the device call failed; the watchdog tries again after another timeout
};

struct WatchdogEvent {
    WatchdogOutcome outcome = WatchdogOutcome::NotDue;
    uint16_t timeoutMs = 0;
    uint32_t status = OLVANE_OK; // the failed call's status
};

// The exception that a failed device call gives: the board is gone (0x0B), or anything
// else went wrong (0x04).
ModbusException exceptionForStatus(uint32_t status);

class BoardGateway {
public:
    explicit BoardGateway(int32_t deviceIndex) : deviceIndex_(deviceIndex) {}

    int32_t deviceIndex() const { return deviceIndex_; }

    // GetDevices: 0x0B unless the board is plugged in.
    ModbusException checkPresent() const;
    // DIO_ReadAll: the 48 levels. Lines whose latch is not known yet take their level.
    ModbusException readLevels(PortBytes &levels);
    // Makes every latch known, with one DIO_ReadAll if a line is still unknown.
    ModbusException learnLatches();
    // DIO_Write1 of one line.
    ModbusException writeLine(unsigned line, bool high);
    // One DIO_Configure with this configuration, which the board holds from then on.
    // Every latch must be known (learnLatches) or set by the caller.
    ModbusException configure(const BoardConfiguration &wanted);
    // QueryDeviceInfo.
    ModbusException readIdentity(BoardIdentity &identity) const;

    const BoardConfiguration &configuration() const { return configuration_; }
    bool latchesKnown() const { return knownLines_ == kAllLines; }
    // Whether all eight latches of a port are known.
    bool portLatchKnown(unsigned port) const;

    // Watchdog. A request from a client that may write restarts the board's silence (the
    // handler makes that call for no other).
    void noteRequest(TimePoint now);
    uint16_t watchdogTimeoutMs() const { return watchdogTimeoutMs_; }
    void setWatchdogTimeoutMs(uint16_t milliseconds) { watchdogTimeoutMs_ = milliseconds; }
    // When the watchdog trips if no request comes first; none when it is off or the board
    // is in its safe state already.
    std::optional<TimePoint> watchdogDeadline() const;
    // At or after the deadline: one DIO_Configure with tristate on, then the flag and the
    // count.
    WatchdogEvent checkWatchdog(TimePoint now);
    bool inSafeState() const { return safeState_; }
    void leaveSafeState() { safeState_ = false; }
    uint32_t watchdogTrips() const { return watchdogTrips_; }

private:
    static constexpr uint64_t kAllLines = (uint64_t{1} << OLVANE_LINE_COUNT) - 1;

    // The device calls, with their status: readLevels and configure, and the watchdog's.
    uint32_t readAll(PortBytes &levels);
    uint32_t configureBoard(const BoardConfiguration &wanted);

    int32_t deviceIndex_;
    BoardConfiguration configuration_;
    uint64_t knownLines_ = 0; // bit n: line n's latch is known
    uint16_t watchdogTimeoutMs_ = OLVANE_MODBUS_WATCHDOG_OFF;
    TimePoint silentSince_{};
    bool safeState_ = false;
    uint32_t watchdogTrips_ = 0;
};

} // namespace gateway
