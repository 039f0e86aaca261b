// SPDX-License-Identifier: MIT
// The simulated board: it lives in its slot of the bench, and everything it does happens
// there, under the bench lock that the call holds.
#pragma once

#include "Backend.h"

namespace olvane::bench {

class SimulatedBackend final : public Backend {
public:
    bool waitsOnNetwork() const override { return false; }
    uint32_t queryDeviceInfo(const SlotCall &call, uint32_t nameCapacity,
                             DeviceInfo &info) override;
    uint32_t configure(const SlotCall &call, const Configuration &configuration) override;
    uint32_t readAll(const SlotCall &call, uint8_t (&levels)[OLVANE_PORT_COUNT]) override;
    uint32_t write1(const SlotCall &call, std::size_t line, bool high) override;
    uint32_t presentAmong(const BoardsSnapshot &boards, uint32_t slots) override;
};

} // namespace olvane::bench
