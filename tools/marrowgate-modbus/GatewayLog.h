// SPDX-License-Identifier: MIT
// The gateway's log: one line on standard error for each connection opened, closed or
// refused, and for each watchdog trip. Tests and scripts read these lines, so their words
// stay as they are:
//   marrowgate-modbus: listening on 127.0.0.1:1502
//   marrowgate-modbus: 127.0.0.1:40000 connected
//   marrowgate-modbus: 127.0.0.1:40000 closed: by the client
//   marrowgate-modbus: 127.0.0.2:40000 refused: not in the allow lists
//   marrowgate-modbus: watchdog: unit 1 (device index 0) silent for 500 ms, outputs tristated
//   marrowgate-modbus: stopping on SIGTERM
#pragma once

#include <cstdint>
#include <string_view>

namespace gateway::log {

void listening(std::string_view address);
void connected(std::string_view peer);
void closed(std::string_view peer, std::string_view reason);
void refused(std::string_view peer, std::string_view reason);
void watchdogTripped(unsigned unit, int32_t deviceIndex, unsigned silentMs);
// The device call that should have tristated the board failed with this status.
void watchdogFailed(unsigned unit, int32_t deviceIndex, unsigned silentMs, uint32_t status);
void stopping(std::string_view signalName);

} // namespace gateway::log
