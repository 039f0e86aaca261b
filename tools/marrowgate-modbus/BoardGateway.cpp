// SPDX-License-Identifier: MIT
#include "BoardGateway.h"

namespace gateway {

// Carries out requests on one board through held_ or the device library and turns each status into
// a Modbus exception: a missing board gives GatewayTargetFailed, any other failure
// ServerDeviceFailure. The watchdog runs on times passed in by the caller: noteRequest restarts
// the silence, watchdogDeadline says when it runs out, and checkWatchdog then switches the board
// to tristate.
ModbusException exceptionForStatus(uint32_t status) {
    if (status == OLVANE_OK) {
        return ModbusException::None;
    }
    return status == OLVANE_ERROR_NO_DEVICE ? ModbusException::GatewayTargetFailed
                                            : ModbusException::ServerDeviceFailure;
}

ModbusException BoardGateway::checkPresent() const {
    const uint32_t present = GetDevices();
    // Bit n stands for board n: a mask of 5 means boards 0 and 2, so index 1 gives
    // GatewayTargetFailed.
    return ((present >> deviceIndex()) & 1u) != 0 ? ModbusException::None
                                                  : ModbusException::GatewayTargetFailed;
}

ModbusException BoardGateway::readLevels(PortBytes &levels) {
    return exceptionForStatus(held_.readLevels(levels));
}

ModbusException BoardGateway::learnLatches() {
    return exceptionForStatus(held_.learnLatches());
}

ModbusException BoardGateway::writeLine(unsigned line, bool high) {
    return exceptionForStatus(held_.writeLine(line, high).status);
}

ModbusException BoardGateway::configure(const ConfigurationChange &change) {
    return exceptionForStatus(held_.configure(change));
}

ModbusException BoardGateway::readIdentity(BoardIdentity &identity) const {
    uint32_t productId = 0;
    // Goes in as the room in the name buffer and comes back as the length reported.
    uint32_t nameLength = OLVANE_NAME_CAPACITY;
    const uint32_t status = QueryDeviceInfo(deviceIndex(), &productId, &nameLength,
                                            identity.name.data(), nullptr, nullptr);
    if (status != OLVANE_OK) {
        return exceptionForStatus(status);
    }
    identity.productId = productId;
    // A library of the same ABI might report more than it was allowed to copy.
    identity.nameLength = nameLength < OLVANE_NAME_CAPACITY ? nameLength : OLVANE_NAME_CAPACITY;
    return ModbusException::None;
}

// Leaves safeState_ alone, so a request does not by itself undo a trip.
void BoardGateway::noteRequest(TimePoint now) {
    silentSince_ = now;
}

std::optional<TimePoint> BoardGateway::watchdogDeadline() const {
    // Once tripped there is no deadline, so the same silence is not counted twice.
    if (watchdogTimeoutMs_ == OLVANE_MODBUS_WATCHDOG_OFF || safeState_) {
        return std::nullopt;
    }
    // A timeout of 500 ms after a request at 2,000 ms gives 2,500 ms; checkWatchdog trips at that
    // very moment, not only after it.
    return silentSince_ + Milliseconds(watchdogTimeoutMs_);
}

WatchdogEvent BoardGateway::checkWatchdog(TimePoint now) {
    const std::optional<TimePoint> deadline = watchdogDeadline();
    if (!deadline || now < *deadline) {
        return {};
    }
    WatchdogEvent event{WatchdogOutcome::Tripped, watchdogTimeoutMs_, OLVANE_OK};
    // The directions and data it holds, with the latches not known yet read first.
    ConfigurationChange safe;
    safe.tristate = true;
    if (const uint32_t status = held_.configure(safe); status != OLVANE_OK) {
        // Tried again after another timeout rather than at every turn of the loop.
        silentSince_ = now;
        event.outcome = WatchdogOutcome::FailedToTrip;
        event.status = status;
        return event;
    }
    // Set only once the configuration has succeeded; set earlier, it would silence the watchdog
    // while the outputs were still driven.
    safeState_ = true;
    ++watchdogTrips_;
    return event;
}

} // namespace gateway
