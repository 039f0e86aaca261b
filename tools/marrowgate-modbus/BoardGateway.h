// SPDX-License-Identifier: MIT
// One board as the gateway serves it: its held state, its device calls with the Modbus
// exception that a failure gives, and its watchdog.
//
// The ABI cannot read latches or directions back, so the gateway holds them (HeldBoard.h):
// the direction mask and tristate flag (0 and off until a client writes them), and the
// output latches, which start as the levels of the board's first successful read. A line
// written before that read is known from the write. The held state changes only after the
// device call that makes the change has succeeded.
#pragma once

#include "GatewayClock.h"
#include "ModbusProtocol.h"

#include <HeldBoard.h>
#include <OLVANE.h>
#include <OLVANE_MODBUS.h>

#include <array>
#include <cstdint>
#include <optional>

namespace gateway {

using held::BoardConfiguration;
using held::ConfigurationChange;
using held::PortBytes;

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
    explicit BoardGateway(int32_t deviceIndex) : held_(deviceIndex) {}

    int32_t deviceIndex() const { return held_.deviceIndex(); }

    // GetDevices: 0x0B unless the board is plugged in.
    ModbusException checkPresent() const;
    // DIO_ReadAll: the 48 levels. Lines whose latch is not known yet take their level.
    ModbusException readLevels(PortBytes &levels);
    // Makes every latch known, with one DIO_ReadAll if a line is still unknown.
    ModbusException learnLatches();
    // DIO_Write1 of one line.
    ModbusException writeLine(unsigned line, bool high);
    // One DIO_Configure of the held state with change applied, which the board holds from
    // then on; first one DIO_ReadAll if a latch that the change keeps is not known yet.
    ModbusException configure(const ConfigurationChange &change);
    // QueryDeviceInfo.
    ModbusException readIdentity(BoardIdentity &identity) const;

    const BoardConfiguration &configuration() const { return held_.configuration(); }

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
    held::HeldBoard held_;
    uint16_t watchdogTimeoutMs_ = OLVANE_MODBUS_WATCHDOG_OFF;
    TimePoint silentSince_{};
    bool safeState_ = false;
    uint32_t watchdogTrips_ = 0;
};

} // namespace gateway
