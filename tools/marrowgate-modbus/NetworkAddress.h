// SPDX-License-Identifier: MIT
// Socket addresses as the gateway reads and writes them: "127.0.0.1:1502" and
// "[::1]:1502", and every address as 16 bytes of IPv6 (an IPv4 address as ::ffff:a.b.c.d,
// as a dual-stack socket sees it), so that one CIDR match serves both families.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gateway {

using Ipv6Bytes = std::array<uint8_t, 16>;

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
    sockaddr *get() { return reinterpret_cast<sockaddr *>(&storage); }
};

// "ADDR:PORT" with a numeric IPv4 address, or "[ADDR]:PORT" with an IPv6 one; port 0 to
// 65535. None for anything else.
std::optional<SocketAddress> parseSocketAddress(std::string_view word);

// What --listen names: a numeric address as parseSocketAddress takes it, or "HOST:PORT"
// with a host name, resolved once, here: the first address that the resolver gives for it
// (so "localhost:1502" is what /etc/hosts lists first). The port is set by the word, never
// by the resolver. On failure, why says what went wrong, to be told with the word.
struct ListenAddress {
    std::optional<SocketAddress> address;
    std::string why;
};
ListenAddress resolveListenAddress(std::string_view word);

// A numeric IPv4 or IPv6 address (no port, no brackets) as 16 bytes, and whether it was
// IPv4.
struct ParsedIp {
    Ipv6Bytes bytes{};
    bool ipv4 = false;
};
std::optional<ParsedIp> parseIpAddress(std::string_view word);

// "127.0.0.1:40000" or "[::1]:40000"; an IPv4-mapped IPv6 address is written as IPv4.
std::string formatSocketAddress(const SocketAddress &address);

// The address as 16 bytes of IPv6.
Ipv6Bytes ipv6BytesOf(const SocketAddress &address);

} // namespace gateway
