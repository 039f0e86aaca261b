// SPDX-License-Identifier: MIT
// The address of a remote board as one writes it after plug --remote, HOST[:PORT][/UNIT],
// judged word by word, then resolved once into the RemoteAddress that the slot keeps.
#pragma once

#include "ExitStatus.h"
#include "RemoteBoard.h"

#include <cstdint>
#include <string>

namespace olvanectl {

// HOST[:PORT][/UNIT] taken apart and checked, not yet resolved.
struct RemoteTarget {
    // A name, an IPv4 address, or an IPv6 address without its brackets (with its
    // "%interface" when it has one).
    std::string host;
    bool bracketed = false; // the host was written in brackets: an IPv6 address
    uint16_t port = olvane::bench::kDefaultRemotePort;
    uint8_t unit = olvane::bench::kDefaultRemoteUnit;

    bool operator==(const RemoteTarget &) const = default;
};

// Throws UsageError naming the word and what is wrong with it. PORT and UNIT are decimal,
// as in any address; an IPv6 address goes in brackets, so that its colons are not taken
// for the port's.
RemoteTarget parseRemoteTarget(const std::string &word);

// Looks the host up (one getaddrinfo, its first answer): throws UsageError when it cannot
// be resolved. The slot keeps the host as written, to show it, cut to what it has room for.
olvane::bench::RemoteAddress resolveRemoteTarget(const RemoteTarget &target);

} // namespace olvanectl
