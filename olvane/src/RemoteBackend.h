// SPDX-License-Identifier: MIT
// The remote board: a Modbus TCP server serves it under the map of OLVANE_MODBUS.h, and
// each call is one request to that server, made without the bench lock and bounded in
// time, so that a lost server never holds the caller. QueryDeviceInfo makes two for a
// long name, and three for a server that maps no register past the name's end: one that
// refuses the first request's registers, sized by the caller's capacity, with exception
// 0x02 is asked for the identity alone, then for exactly the name.
#pragma once

#include "Backend.h"

#include <chrono>

namespace olvane::bench {

class RemoteBackend final : public Backend {
public:
    // The most a call waits on the network in all, connecting included; what is left of
    // the 50 ms that a call may take goes to the bench lock and the scheduler.
    static constexpr std::chrono::milliseconds kCallBound{45};

    bool waitsOnNetwork() const override { return true; }
    uint32_t queryDeviceInfo(const SlotCall &call, uint32_t nameCapacity,
                             DeviceInfo &info) override;
    uint32_t configure(const SlotCall &call, const Configuration &configuration) override;
    uint32_t readAll(const SlotCall &call, uint8_t (&levels)[OLVANE_PORT_COUNT]) override;
    uint32_t write1(const SlotCall &call, std::size_t line, bool high) override;
    uint32_t presentAmong(const BoardsSnapshot &boards, uint32_t slots) override;
};

} // namespace olvane::bench
