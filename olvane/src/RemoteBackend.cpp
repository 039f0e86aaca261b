// SPDX-License-Identifier: MIT
#include "RemoteBackend.h"

#include "RemoteConnection.h"

#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <exception>
#include <thread>
#include <vector>

namespace olvane::bench {

namespace {

using Clock = RemoteConnection::Clock;
using Request = RemoteConnection::Request;

uint64_t realtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

// When a call that begins now must be done.
Clock::time_point callDeadline() {
    return Clock::now() + RemoteBackend::kCallBound;
}

// Makes the request on the slot's board by the call's deadline, and keeps in the bench when
// the board last answered or failed, for olvanectl status.
uint32_t onRemoteBoard(const SlotCall &call, const Request &request, Clock::time_point deadline) {
    RemoteConnection::Outcome outcome{RemoteFailure::Unreachable};
    try {
        outcome = RemoteConnection::to(remoteAddressOf(call.board)).exchange(request, deadline);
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

// A read of input registers whose reply must hold every one asked for.
struct InputRegisters {
    int first = 0;
    int count = 0;
    uint16_t values[MODBUS_MAX_READ_REGISTERS] = {};

    Request request() {
        return [this](modbus_t *context) {
            return modbus_read_input_registers(context, first, count, values) == count ? 0 : -1;
        };
    }
};

} // namespace

uint32_t RemoteBackend::queryDeviceInfo(const SlotCall &call, uint32_t nameCapacity,
                                        DeviceInfo &info) {
    const Clock::time_point deadline = callDeadline();
    constexpr int kIdentityRegisters = OLVANE_MODBUS_IR_NAME - OLVANE_MODBUS_IR_PRODUCT_ID_HIGH;
    constexpr int kNameRegistersFirst = MODBUS_MAX_READ_REGISTERS - kIdentityRegisters;
    const uint32_t wanted = std::min(nameCapacity, uint32_t{OLVANE_NAME_CAPACITY});
    // The identity and as much of the name as one request may carry; the rest, if the name
    // is longer, in a second.
    const int first = std::min(kNameRegistersFirst, static_cast<int>((wanted + 1) / 2));
    InputRegisters identity{OLVANE_MODBUS_IR_PRODUCT_ID_HIGH, kIdentityRegisters + first};
    if (uint32_t status = onRemoteBoard(call, identity.request(), deadline); status != OLVANE_OK) {
        return status;
    }
    const uint32_t length =
        identity.values[OLVANE_MODBUS_IR_NAME_LENGTH - OLVANE_MODBUS_IR_PRODUCT_ID_HIGH];
    info.productId = uint32_t{identity.values[0]} << 16 | identity.values[1];
    info.nameLength = std::min({length, wanted});
    const int needed = static_cast<int>((info.nameLength + 1) / 2);
    uint16_t name[OLVANE_MODBUS_IR_NAME_REGISTERS] = {};
    std::copy_n(identity.values + kIdentityRegisters, std::min(first, needed), name);
    if (needed > first) {
        InputRegisters rest{static_cast<int>(OLVANE_MODBUS_IR_NAME) + first, needed - first};
        if (uint32_t status = onRemoteBoard(call, rest.request(), deadline); status != OLVANE_OK) {
            return status;
        }
        std::copy_n(rest.values, needed - first, name + first);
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
    const auto request = [&values](modbus_t *context) {
        constexpr int kCount = OLVANE_MODBUS_HR_CONFIGURATION_COUNT;
        return modbus_write_registers(context, OLVANE_MODBUS_HR_DIRECTION_MASK, kCount, values) ==
                       kCount
                   ? 0
                   : -1;
    };
    return onRemoteBoard(call, request, callDeadline());
}

uint32_t RemoteBackend::readAll(const SlotCall &call, uint8_t (&levels)[OLVANE_PORT_COUNT]) {
    InputRegisters ports{OLVANE_MODBUS_IR_PORT_LEVELS, OLVANE_PORT_COUNT};
    if (uint32_t status = onRemoteBoard(call, ports.request(), callDeadline());
        status != OLVANE_OK) {
        return status;
    }
    // A port is a byte: a server that puts more in its register does not follow the map.
    if (std::any_of(ports.values, ports.values + OLVANE_PORT_COUNT,
                    [](uint16_t value) { return value > 0xFFu; })) {
        return OLVANE_ERROR_NO_DEVICE;
    }
    std::copy_n(ports.values, OLVANE_PORT_COUNT, levels);
    return OLVANE_OK;
}

uint32_t RemoteBackend::write1(const SlotCall &call, std::size_t line, bool high) {
    const int coil = static_cast<int>(OLVANE_MODBUS_LINE_FIRST + line);
    const auto request = [coil, high](modbus_t *context) {
        return modbus_write_bit(context, coil, high ? 1 : 0) == 1 ? 0 : -1;
    };
    return onRemoteBoard(call, request, callDeadline());
}

// The slots whose server answers for their unit, all asked at once so that GetDevices
// waits one call's bound in all, however many remote slots there are.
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
