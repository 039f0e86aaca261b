// SPDX-License-Identifier: MIT
// Who may connect: the --allow and --allow-read lists of CIDR blocks. A peer in neither
// list is refused, unread; one in --allow-read only may read. With both lists empty,
// anyone who reaches the listening address may connect.
#pragma once

#include "AccessLevel.h"
#include "NetworkAddress.h"

#include <optional>
#include <string_view>
#include <vector>

namespace gateway {

// A block of addresses, held as IPv6: an IPv4 block a.b.c.d/n is ::ffff:a.b.c.d/(96+n),
// so it also matches IPv4 peers of a dual-stack socket.
struct Cidr {
    Ipv6Bytes network{};
    unsigned prefixLength = 0; // 0 to 128

    bool contains(const Ipv6Bytes &address) const;
};

// "10.0.0.0/8", "::1/128", or an address alone (a block of one). Host bits below the
// prefix are dropped ("10.1.2.3/8" is 10.0.0.0/8). None for anything else.
std::optional<Cidr> parseCidr(std::string_view word);

struct AllowLists {
    std::vector<Cidr> full;
    std::vector<Cidr> readOnly;

    // What a peer may do, or none when it is to be refused.
    std::optional<AccessLevel> accessOf(const Ipv6Bytes &peer) const;
};

} // namespace gateway
