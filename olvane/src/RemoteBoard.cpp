// SPDX-License-Identifier: MIT
#include "RemoteBoard.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstdio>

namespace olvane::bench {

// Turns a remote slot's stored address and its packed failure into text to show. The two functions
// are independent and keep no state, but a scoped IPv6 address is also looked up among this
// machine's interfaces.
std::string formatRemoteAddress(const RemoteAddress &address) {
    char numbers[INET6_ADDRSTRLEN] = {};
    std::string text;
    if (address.family == RemoteAddress::kIPv6) {
        inet_ntop(AF_INET6, address.address, numbers, sizeof numbers);
        text = std::string("[") + numbers;
        if (address.scopeId != 0) {
            char interfaceName[IF_NAMESIZE] = {};
            text += '%';
            // When no interface here has this index, if_indextoname returns null and the bare
            // number is shown, as in "%3".
            text += if_indextoname(address.scopeId, interfaceName) != nullptr
                        ? std::string(interfaceName)
                        : std::to_string(address.scopeId);
        }
        text += ']';
    } else {
        inet_ntop(AF_INET, address.address, numbers, sizeof numbers);
        text = numbers;
    }
    return text + ':' + std::to_string(address.port) + '/' + std::to_string(address.unit);
}

std::string describeRemoteFailure(uint64_t packed) {
    // The cast keeps only bits 8 to 15: 0x0B05 gives kind 5, Exception, with code 0x0b.
    const auto code = static_cast<uint8_t>(packed >> 8);
    switch (static_cast<RemoteFailure>(packed & 0xFFu)) {
    case RemoteFailure::None:
        return "none";
    case RemoteFailure::Refused:
        return "refused";
    case RemoteFailure::TimedOut:
        return "timed out";
    case RemoteFailure::Closed:
        return "connection closed";
    case RemoteFailure::BadReply:
        return "bad reply";
    case RemoteFailure::Exception: {
        char text[32];
        std::snprintf(text, sizeof text, "exception 0x%02x", code);
        return text;
    }
    case RemoteFailure::Unreachable:
        return "unreachable";
    case RemoteFailure::Busy:
        return "busy";
    case RemoteFailure::Down:
        return "server lost, waiting to reconnect";
    }
    // Reached when the low byte matches no enumerator, such as 9, since the switch has no default.
    return "unknown failure";
}

} // namespace olvane::bench
