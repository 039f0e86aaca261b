// SPDX-License-Identifier: MIT
// What a connection may do: everything, or read only (--read-only, or a peer that only
// --allow-read admits). A read-only connection gets 0x01 for every write function, before
// any device call; its requests do not hold off a board's watchdog, and at the client
// limit it gives up its place to a client that may write.
#pragma once

namespace gateway {

enum class AccessLevel { Full, ReadOnly };

} // namespace gateway
