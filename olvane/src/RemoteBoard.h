// SPDX-License-Identifier: MIT
// A remote board: a board that a Modbus TCP server (marrowgate-modbus, or any server that
// follows OLVANE_MODBUS.h) serves, plugged into a slot of this bench. The slot keeps where
// the board is; the board itself, its lines and its change log live on the other machine.
//
// The address is stored resolved, so that no device call ever waits on a name lookup: the
// host name as it was written when plugging is kept only to be shown.
#pragma once

#include "BenchLayout.h"

#include <OLVANE_MODBUS.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace olvane::bench {

// Where a remote board is, as BoardState::backendData holds it for a slot whose backend is
// SlotBackend::Remote. Fixed widths, so that it lies alike on every architecture.
struct RemoteAddress {
    static constexpr uint8_t kIPv4 = 4;
    static constexpr uint8_t kIPv6 = 6;
    static constexpr std::size_t kHostNameSize = 40;

    uint8_t family = 0;       // kIPv4 or kIPv6
    uint8_t unit = 0;         // the MBAP unit identifier: 0 to 247 or 255
    uint16_t port = 0;        // host byte order
    uint32_t scopeId = 0;     // an IPv6 link-local address's interface; else 0
    uint8_t address[16] = {}; // in network byte order; IPv4 in the first four bytes
    // The host as written when plugging (a name or an address), zero-padded; cut short when
    // longer, so not always terminated.
    char hostName[kHostNameSize] = {};

    bool operator==(const RemoteAddress &) const = default;
};
static_assert(sizeof(RemoteAddress) == sizeof(BoardState::backendData));
static_assert(offsetof(RemoteAddress, address) == 8 && offsetof(RemoteAddress, hostName) == 24);

inline constexpr uint16_t kDefaultRemotePort = OLVANE_MODBUS_DEFAULT_PORT;
inline constexpr uint8_t kDefaultRemoteUnit = OLVANE_MODBUS_FIRST_BOARD_UNIT;

inline bool isValidRemoteUnit(unsigned long unit) {
    return unit <= 247 || unit == OLVANE_MODBUS_ANY_UNIT;
}

inline RemoteAddress remoteAddressOf(const BoardState &board) {
    RemoteAddress address;
    std::memcpy(&address, board.backendData, sizeof address);
    return address;
}

// A board for a slot that holds a remote one. Its product id and name are the server's,
// asked for at each QueryDeviceInfo; the slot's own stay zero.
inline BoardState makeRemoteBoard(const RemoteAddress &address) {
    BoardState board{};
    board.present = 1;
    board.backend = static_cast<uint32_t>(SlotBackend::Remote);
    std::memcpy(board.backendData, &address, sizeof address);
    return board;
}

inline bool isRemote(const BoardState &board) {
    return board.present != 0 && board.backend == static_cast<uint32_t>(SlotBackend::Remote);
}

inline std::string_view remoteHostName(const RemoteAddress &address) {
    const char *end = std::find(std::begin(address.hostName), std::end(address.hostName), '\0');
    return {address.hostName, static_cast<std::size_t>(end - address.hostName)};
}

// The address in numbers as one writes it on a command line: "192.0.2.7:1502/1",
// "[2001:db8::7]:1502/1", with "%SCOPE" after a scoped IPv6 address.
std::string formatRemoteAddress(const RemoteAddress &address);

// Why the latest failed call on a remote slot failed, as BoardStatistics::lastRemoteFailure
// keeps it: the kind in the low byte, and for RemoteFailure::Exception the exception code in
// the next.
enum class RemoteFailure : uint8_t {
    None = 0,
    Refused = 1,     // no server listens at the address
    TimedOut = 2,    // no connection or no reply within the call's bound
    Closed = 3,      // the server closed or reset the connection
    BadReply = 4,    // a reply that does not answer the request
    Exception = 5,   // an exception reply; the code is kept beside it
    Unreachable = 6, // no route, or another error of the network
    Busy = 7,        // no time left for a reply: other threads held the connection so long
    Down = 8,        // the server was lost, and the next try to connect is not due yet
};

inline uint64_t packRemoteFailure(RemoteFailure failure, uint8_t exceptionCode = 0) {
    return static_cast<uint64_t>(failure) | static_cast<uint64_t>(exceptionCode) << 8;
}

// A packed failure in words: "timed out", "exception 0x0b", ...
std::string describeRemoteFailure(uint64_t packed);

} // namespace olvane::bench
