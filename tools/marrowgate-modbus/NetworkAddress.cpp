// SPDX-License-Identifier: MIT
#include "NetworkAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace gateway {

namespace {

// Turns address text into socket addresses and back, with 16 bytes of IPv6 as the form shared by
// both families. An IPv4 address goes in behind this 12-byte prefix, through mapped(), and is
// taken out again from offset 12 when a socket address is built or printed. resolveListenAddress()
// tries the numeric form first and asks the resolver only about a word that passes as a host name.
constexpr std::size_t kMappedPrefixLength = 12;
constexpr std::array<uint8_t, kMappedPrefixLength> kMappedPrefix = {0, 0, 0, 0, 0,    0,
                                                                    0, 0, 0, 0, 0xff, 0xff};
constexpr unsigned kMaxPort = 65535;
// Five digits give at most 99999, which unsigned holds, so parsePort() can check the range once,
// after its loop.
constexpr std::size_t kMaxPortDigits = 5;

// A port in decimal digits only: 0 to 65535.
std::optional<uint16_t> parsePort(std::string_view word) {
    // Leading zeros count towards the five digits: "01502" is port 1502, but "001502" is refused.
    if (word.empty() || word.size() > kMaxPortDigits) {
        return std::nullopt;
    }
    unsigned port = 0;
    for (const char digit : word) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        port = port * 10 + static_cast<unsigned>(digit - '0');
    }
    if (port > kMaxPort) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(port);
}

Ipv6Bytes mapped(const in_addr &address) {
    Ipv6Bytes bytes{};
    std::memcpy(bytes.data(), kMappedPrefix.data(), kMappedPrefixLength);
    std::memcpy(bytes.data() + kMappedPrefixLength, &address.s_addr, 4);
    return bytes;
}

bool isMapped(const Ipv6Bytes &bytes) {
    return std::memcmp(bytes.data(), kMappedPrefix.data(), kMappedPrefixLength) == 0;
}

// A host name as the resolver takes one: letters, digits, hyphens and dots, no label
// starting with a hyphen. Anything else (a stray colon, a space, an address missing its
// brackets) is refused before it could reach the resolver.
bool isHostName(std::string_view word) {
    constexpr std::size_t kMaxHostName = 253;
    if (word.empty() || word.size() > kMaxHostName || word.front() == '.') {
        return false;
    }
    // Starting as if a dot had just been read makes the first character the start of a label, so
    // "-a" is refused by the same test as "a.-b". A single dot at the end passes.
    char previous = '.';
    for (const char c : word) {
        const bool allowed =
            std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
        if (!allowed || (c == '-' && previous == '.') || (c == '.' && previous == '.')) {
            return false;
        }
        previous = c;
    }
    return true;
}

} // namespace

ListenAddress resolveListenAddress(std::string_view word) {
    ListenAddress result;
    if (auto numeric = parseSocketAddress(word)) {
        result.address = numeric;
        return result;
    }
    const std::size_t colon = word.rfind(':');
    const std::string_view host = colon == std::string_view::npos ? word : word.substr(0, colon);
    const std::optional<uint16_t> port =
        colon == std::string_view::npos ? std::nullopt : parsePort(word.substr(colon + 1));
    const bool numericHost = std::all_of(host.begin(), host.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.';
    });
    if (!port || numericHost || !isHostName(host)) {
        result.why = "expected ADDR:PORT with a numeric address or a host name and a port 0 to "
                     "65535, such as 127.0.0.1:1502, [::1]:1502 or localhost:1502";
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    // The view need not end in a terminator, and getaddrinfo reads up to one.
    const std::string name(host);
    // No service is passed, so the addresses found carry no port; it is filled in below. The call
    // blocks until the resolver answers.
    const int error = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (error != 0 || found == nullptr) {
        result.why = std::string("cannot resolve ") + name + ": " +
                     (error != 0 ? gai_strerror(error) : "no address");
        return result;
    }
    SocketAddress address;
    // The size is checked before the copy into storage. Only the first result is looked at: a
    // later one is not tried if this has another family.
    if (found->ai_addrlen <= sizeof address.storage &&
        (found->ai_family == AF_INET || found->ai_family == AF_INET6)) {
        std::memcpy(&address.storage, found->ai_addr, found->ai_addrlen);
        address.length = found->ai_addrlen;
        if (found->ai_family == AF_INET) {
            reinterpret_cast<sockaddr_in *>(&address.storage)->sin_port = htons(*port);
        } else {
            reinterpret_cast<sockaddr_in6 *>(&address.storage)->sin6_port = htons(*port);
        }
        result.address = address;
    } else {
        result.why = "cannot resolve " + name + ": no IPv4 or IPv6 address";
    }
    // Both branches above come through here, so the resolver's list is freed on success and on an
    // unusable family alike.
    freeaddrinfo(found);
    return result;
}

std::optional<ParsedIp> parseIpAddress(std::string_view word) {
    // inet_pton wants a terminated string, and no address is longer than this.
    char text[INET6_ADDRSTRLEN] = {};
    // The strict limit leaves room for the terminator, which the zeroed array supplies: with 46
    // bytes, a word has at most 45 characters.
    if (word.empty() || word.size() >= sizeof text) {
        return std::nullopt;
    }
    std::memcpy(text, word.data(), word.size());
    ParsedIp parsed;
    in_addr ipv4{};
    if (inet_pton(AF_INET, text, &ipv4) == 1) {
        parsed.bytes = mapped(ipv4);
        parsed.ipv4 = true;
        return parsed;
    }
    in6_addr ipv6{};
    if (inet_pton(AF_INET6, text, &ipv6) == 1) {
        std::memcpy(parsed.bytes.data(), &ipv6, parsed.bytes.size());
        return parsed;
    }
    return std::nullopt;
}

std::optional<SocketAddress> parseSocketAddress(std::string_view word) {
    // The last colon splits off the port, since an IPv6 address has colons of its own:
    // "[::1]:1502" gives "[::1]" and "1502".
    const std::size_t colon = word.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = word.substr(0, colon);
    const std::optional<uint16_t> port = parsePort(word.substr(colon + 1));
    if (!port) {
        return std::nullopt;
    }
    // Without the size test, a lone "[" or "]" could get as far as the substr below, where size
    // minus 2 would wrap.
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) {
        host = host.substr(1, host.size() - 2);
    }
    const std::optional<ParsedIp> ip = parseIpAddress(host);
    // IPv6 needs its brackets, and IPv4 has none.
    if (!ip || ip->ipv4 == bracketed) {
        return std::nullopt;
    }
    SocketAddress address;
    if (ip->ipv4) {
        sockaddr_in ipv4{};
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(*port);
        std::memcpy(&ipv4.sin_addr, ip->bytes.data() + kMappedPrefixLength, 4);
        std::memcpy(&address.storage, &ipv4, sizeof ipv4);
        // The length is that of the family's own structure, not of the larger storage.
        address.length = sizeof ipv4;
    } else {
        sockaddr_in6 ipv6{};
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(*port);
        std::memcpy(&ipv6.sin6_addr, ip->bytes.data(), ip->bytes.size());
        std::memcpy(&address.storage, &ipv6, sizeof ipv6);
        address.length = sizeof ipv6;
    }
    return address;
}

Ipv6Bytes ipv6BytesOf(const SocketAddress &address) {
    // Whatever is not AF_INET is read as IPv6, so the caller must pass one of these two families.
    if (address.storage.ss_family == AF_INET) {
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, &address.storage, sizeof ipv4);
        return mapped(ipv4.sin_addr);
    }
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, &address.storage, sizeof ipv6);
    Ipv6Bytes bytes{};
    std::memcpy(bytes.data(), &ipv6.sin6_addr, bytes.size());
    return bytes;
}

std::string formatSocketAddress(const SocketAddress &address) {
    char text[INET6_ADDRSTRLEN] = {};
    uint16_t port = 0;
    bool ipv6 = false;
    if (address.storage.ss_family == AF_INET) {
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, &address.storage, sizeof ipv4);
        inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text);
        port = ntohs(ipv4.sin_port);
    } else if (address.storage.ss_family == AF_INET6) {
        sockaddr_in6 full{};
        std::memcpy(&full, &address.storage, sizeof full);
        port = ntohs(full.sin6_port);
        const Ipv6Bytes bytes = ipv6BytesOf(address);
        if (isMapped(bytes)) {
            inet_ntop(AF_INET, bytes.data() + kMappedPrefixLength, text, sizeof text);
        } else {
            inet_ntop(AF_INET6, &full.sin6_addr, text, sizeof text);
            ipv6 = true;
        }
    } else {
        return "unknown address";
    }
    // Appended piece by piece into one string: GCC 12 at -O3 takes `"[" + std::string(text)`
    // for a copy that may overlap itself (-Wrestrict inside operator+, a false positive).
    std::string formatted;
    if (ipv6) {
        formatted += '[';
    }
    formatted += text;
    if (ipv6) {
        formatted += ']';
    }
    formatted += ':';
    formatted += std::to_string(port);
    return formatted;
}

} // namespace gateway
