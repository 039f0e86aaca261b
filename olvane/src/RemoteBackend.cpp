// SPDX-License-Identifier: MIT
#include "RemoteBackend.h"

#include "RemoteConnection.h"
#include "RemoteRequest.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>
#include <span>
#include <thread>
#include <vector>

namespace olvane::bench {

namespace {

using Clock = RemoteConnection::Clock;
using Outcome = RemoteConnection::Outcome;
using Ask = RemoteConnection::Ask;
using Requests = RemoteConnection::Requests;

uint64_t realtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

// When a call that begins now must be done.
Clock::time_point callDeadline() {
    return Clock::now() + RemoteBackend::kCallBound;
}

// Makes the call's requests on the slot's board by the call's deadline, and keeps in the
// bench when the board last answered or failed, for olvanectl status.
uint32_t onRemoteBoard(const SlotCall &call, const Requests &requests) {
    Outcome outcome{RemoteFailure::Unreachable};
    try {
        outcome =
            RemoteConnection::to(remoteAddressOf(call.board)).exchange(requests, callDeadline());
    } catch (const std::exception &) {
        // Out of memory or threads: this call fails, the next may not.
    }
    if (outcome) {
        call.statistics.lastRemoteSuccessNs.store(realtimeNs(), std::memory_order_relaxed);
        return OLVANE_OK;
    }
    call.statistics.lastRemoteFailure.store(
        packRemoteFailure(outcome.failure, outcome.exceptionCode), std::memory_order_relaxed);
    call.statistics.lastRemoteFailureNs.store(realtimeNs(), std::memory_order_relaxed);
    return OLVANE_ERROR_NO_DEVICE;
}

uint32_t onRemoteBoard(const SlotCall &call, RemoteRequest &request) {
    return onRemoteBoard(call, [&request](const Ask &ask) { return ask(request); });
}

bool refusesAddress(const Outcome &outcome) {
    return outcome.failure == RemoteFailure::Exception &&
           outcome.exceptionCode == MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
}

} // namespace

uint32_t RemoteBackend::queryDeviceInfo(const SlotCall &call, uint32_t nameCapacity,
                                        DeviceInfo &info) {
    constexpr uint16_t kIdentityFirst = OLVANE_MODBUS_IR_PRODUCT_ID_HIGH;
    constexpr uint16_t kIdentityRegisters = OLVANE_MODBUS_IR_NAME - kIdentityFirst;
    constexpr uint16_t kNameInFirst = RemoteRequest::kMaxReadRegisters - kIdentityRegisters;
    const uint32_t wanted = std::min(nameCapacity, uint32_t{OLVANE_NAME_CAPACITY});
    // The identity and as much of the name as the capacity asks for and one request may
    // carry; the rest, if the name is longer, in a second.
    const auto inFirst = static_cast<uint16_t>(std::min<uint32_t>(kNameInFirst, (wanted + 1) / 2));
    uint16_t name[OLVANE_MODBUS_IR_NAME_REGISTERS] = {};
    const auto requests = [&](const Ask &ask) {
        RemoteRequest identity =
            RemoteRequest::readInputRegisters(kIdentityFirst, kIdentityRegisters + inFirst);
        const Outcome first = ask(identity);
        uint16_t nameRead = inFirst; // of the name's registers, in identity's answer
        Outcome outcome = first;
        if (refusesAddress(first) && inFirst > 0) {
            // A server that maps the name's registers and no more refuses to read past the
            // name's end: the identity alone, then exactly the name's registers.
            identity = RemoteRequest::readInputRegisters(kIdentityFirst, kIdentityRegisters);
            outcome = ask(identity);
            nameRead = 0;
        }
        if (!outcome) {
            return outcome;
        }
        info.productId = uint32_t{identity.registerAt(0)} << 16 | identity.registerAt(1);
        info.nameLength = std::min(uint32_t{identity.registerAt(2)}, wanted);
        const auto needed = static_cast<uint16_t>((info.nameLength + 1) / 2);
        for (uint16_t i = 0; i < std::min(nameRead, needed); ++i) {
            name[i] = identity.registerAt(kIdentityRegisters + i);
        }
        if (needed <= nameRead) {
            return outcome;
        }
        if (nameRead == 0 && needed >= inFirst) {
            // The registers refused are all the name's own: it cannot be read.
            return first;
        }
        RemoteRequest rest =
            RemoteRequest::readInputRegisters(OLVANE_MODBUS_IR_NAME + nameRead, needed - nameRead);
        outcome = ask(rest);
        for (uint16_t i = nameRead; outcome && i < needed; ++i) {
            name[i] = rest.registerAt(i - nameRead);
        }
        return outcome;
    };
    if (uint32_t status = onRemoteBoard(call, requests); status != OLVANE_OK) {
        return status;
    }
    for (uint32_t i = 0; i < info.nameLength; ++i) {
        const uint16_t pair = name[i / 2];
        info.name[i] = static_cast<char>(i % 2 == 0 ? pair >> 8 : pair & 0xFFu);
    }
    return OLVANE_OK;
}

uint32_t RemoteBackend::configure(const SlotCall &call, const Configuration &configuration) {
    uint16_t values[OLVANE_MODBUS_HR_CONFIGURATION_COUNT] = {};
    values[OLVANE_MODBUS_HR_DIRECTION_MASK] = configuration.directionMask;
    values[OLVANE_MODBUS_HR_TRISTATE] = configuration.tristate ? 1 : 0;
    std::copy(std::begin(configuration.latches), std::end(configuration.latches),
              values + OLVANE_MODBUS_HR_PORT_DATA);
    RemoteRequest request =
        RemoteRequest::writeRegisters(OLVANE_MODBUS_HR_DIRECTION_MASK, std::span(values));
    return onRemoteBoard(call, request);
}

uint32_t RemoteBackend::readAll(const SlotCall &call, uint8_t (&levels)[OLVANE_PORT_COUNT]) {
    RemoteRequest ports =
        RemoteRequest::readInputRegisters(OLVANE_MODBUS_IR_PORT_LEVELS, OLVANE_PORT_COUNT);
    if (uint32_t status = onRemoteBoard(call, ports); status != OLVANE_OK) {
        return status;
    }
    uint16_t values[OLVANE_PORT_COUNT] = {};
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        values[port] = ports.registerAt(port);
    }
    // A port is a byte: a server that puts more in its register does not follow the map.
    if (std::any_of(std::begin(values), std::end(values),
                    [](uint16_t value) { return value > 0xFFu; })) {
        return OLVANE_ERROR_NO_DEVICE;
    }
    std::copy(std::begin(values), std::end(values), levels);
    return OLVANE_OK;
}

uint32_t RemoteBackend::write1(const SlotCall &call, std::size_t line, bool high) {
    RemoteRequest request =
        RemoteRequest::writeCoil(static_cast<uint16_t>(OLVANE_MODBUS_LINE_FIRST + line), high);
    return onRemoteBoard(call, request);
}

uint32_t RemoteBackend::presentAmong(const BoardsSnapshot &boards, uint32_t slots) {
    const Clock::time_point deadline = callDeadline();
    std::atomic<uint32_t> present{0};
    auto ask = [&](std::size_t slot) {
        try {
            if (RemoteConnection::to(remoteAddressOf(boards[slot])).answers(deadline)) {
                present.fetch_or(1u << slot, std::memory_order_relaxed);
            }
        } catch (const std::exception &) {
            // Reported absent.
        }
    };
    std::vector<std::thread> askers;
    std::size_t first = OLVANE_DEVICE_COUNT;
    for (uint32_t rest = slots; rest != 0; rest &= rest - 1) {
        const auto slot = static_cast<std::size_t>(__builtin_ctz(rest));
        if (first == OLVANE_DEVICE_COUNT) {
            first = slot; // asked on this thread, once the others are under way
            continue;
        }
        try {
            askers.emplace_back(ask, slot);
        } catch (const std::exception &) {
            ask(slot); // no thread to spare: asked here, within the same deadline
        }
    }
    if (first != OLVANE_DEVICE_COUNT) {
        ask(first);
    }
    for (std::thread &asker : askers) {
        asker.join();
    }
    return present.load(std::memory_order_relaxed);
}

} // namespace olvane::bench
