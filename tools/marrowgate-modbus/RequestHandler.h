// SPDX-License-Identifier: MIT
// Answering one Modbus request for the boards of the device library: the unit picks the
// board, the function code and addresses pick a table of the map (OLVANE_MODBUS.h), and
// the reply carries the data or the exception. A request that is refused (0x01, 0x02,
// 0x03, 0x0A) makes no device call and changes nothing; every other request first checks
// with GetDevices that its board is present (0x0B when it is not).
#pragma once

#include "AccessLevel.h"
#include "BoardGateway.h"
#include "GatewayClock.h"
#include "ModbusProtocol.h"

#include <OLVANE.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace gateway {

// The gateway's own counts that input registers 9 and 10 report; the server keeps them.
struct GatewayCounters {
    uint64_t openConnections = 0;
    uint64_t connectionsAtLimit = 0;
};

// The objects of read device identification (function code 43, MEI type 14).
inline constexpr const char *kVendorName = "marrowgate-panel";

using WatchdogEvents = std::array<WatchdogEvent, OLVANE_DEVICE_COUNT>;

class RequestHandler {
public:
    // counters is read at every request that asks for it, so it must outlive the handler.
    explicit RequestHandler(const GatewayCounters &counters);

    // Answers one whole frame (as inspectFrame found it: MBAP header and PDU) into reply,
    // and returns the reply's length. now is when the request was read. The board's
    // watchdog trips first if its deadline has come by then; a request from a client that
    // may write (access Full) then restarts its silence, and a read-only one never does.
    std::size_t answer(std::span<const uint8_t> request, AccessLevel access, TimePoint now,
                       std::span<uint8_t, kMaxAduLength> reply);

    // The earliest time at which a board's watchdog trips, if any is armed.
    std::optional<TimePoint> nextWatchdogDeadline() const;
    // Trips every watchdog whose deadline has come; returns what happened to each board,
    // by device index, including what answer's checks did since the last call.
    WatchdogEvents checkWatchdogs(TimePoint now);

    const BoardGateway &board(int32_t deviceIndex) const;

private:
    std::array<BoardGateway, OLVANE_DEVICE_COUNT> boards_;
    // What answer's own watchdog checks did, until checkWatchdogs reports it for the log.
    WatchdogEvents unreported_{};
    const GatewayCounters *counters_;
};

} // namespace gateway
