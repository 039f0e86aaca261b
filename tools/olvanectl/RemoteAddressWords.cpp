// SPDX-License-Identifier: MIT
#include "RemoteAddressWords.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace olvanectl {

using namespace olvane::bench;

namespace {

// The longest name that DNS can carry.
constexpr std::size_t kMaximumHostLength = 253;

// Quotes the whole word, so that a message about one part still shows what was typed. It does not
// return, so the code after a failed check can take the check as passed.
[[noreturn]] void refuse(const std::string &word, const std::string &reason) {
    throw UsageError("bad remote address '" + word + "': " + reason);
}

// Digits only, at most `digits` of them: no sign, no hexadecimal, nothing after.
std::optional<unsigned long> decimal(std::string_view text, std::size_t digits) {
    // The digit limit also keeps the sum below from overflowing: callers allow 5 or 3 digits, so
    // 99999 is the largest value. Leading zeros count as digits: with a limit of 3, "007" gives 7
    // and "0007" gives nothing. The cast is needed because isdigit is undefined for a negative
    // char.
    if (text.empty() || text.size() > digits || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return std::nullopt;
    }
    unsigned long value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value;
}

// Serves both unbracketed hosts and IPv6 interface names. Digits and dots let an IPv4 address
// through as a name; ':' and '%' do not pass.
bool isNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

// An IPv6 address as it stands in brackets, with an optional "%interface".
bool isIPv6Literal(const std::string &host) {
    // Without a '%', find gives npos and substr then takes the whole host.
    const std::size_t percent = host.find('%');
    const std::string address = host.substr(0, percent);
    in6_addr parsed{};
    // inet_pton knows no "%interface", which is why the address is cut off before it.
    if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) {
        return false;
    }
    if (percent == std::string::npos) {
        return true;
    }
    // For "fe80::1%eth0" the scope is "eth0"; "fe80::1%" has an empty one and is refused. Only the
    // spelling is judged here, not whether the interface exists.
    const std::string_view scope = std::string_view(host).substr(percent + 1);
    return !scope.empty() && std::all_of(scope.begin(), scope.end(), isNameCharacter);
}

} // namespace

RemoteTarget parseRemoteTarget(const std::string &word) {
    RemoteTarget target;
    std::string_view rest = word;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            refuse(word, "no ']' after the IPv6 address");
        }
        // In "[::1]:1502/1" the ']' is at 4, so the host is the 3 characters "::1" and ":1502/1"
        // is left for the port and unit checks.
        target.host = std::string(rest.substr(1, close - 1));
        target.bracketed = true;
        if (!isIPv6Literal(target.host)) {
            refuse(word, "expected an IPv6 address in the brackets, as in [::1]:1502/1");
        }
        rest.remove_prefix(close + 1);
    } else {
        const std::size_t end = rest.find_first_of(":/");
        target.host = std::string(rest.substr(0, end));
        // "::1" or "::1:1503" would otherwise read as an empty host with a port.
        if (isIPv6Literal(std::string(rest.substr(0, rest.find('/'))))) {
            refuse(word, "an IPv6 address goes in brackets, as in [::1]:1502/1");
        }
        // Catches an empty word as well as ":1502" and "/1".
        if (target.host.empty()) {
            refuse(word, "no host: expected HOST[:PORT][/UNIT]");
        }
        if (target.host.size() > kMaximumHostLength ||
            !std::all_of(target.host.begin(), target.host.end(), isNameCharacter)) {
            refuse(word, "the host is neither a name nor an IPv4 address; an IPv6 address "
                         "goes in brackets");
        }
        // The host ended at the first ':' or '/', so the rest is now empty or starts with one of
        // them.
        rest.remove_prefix(target.host.size());
    }
    if (rest.starts_with(':')) {
        // For ":1502/1" the '/' is at 5, so 4 characters are taken: "1502". Without a '/', npos -
        // 1 is still a huge count, which substr cuts to the end of the word.
        const std::string_view portWord = rest.substr(1, rest.find('/') - 1);
        const auto port = decimal(portWord, 5);
        // Five digits reach 99999, so the upper bound must be checked before the narrowing to 16
        // bits.
        if (!port || *port == 0 || *port > 65535) {
            throw UsageError("bad port '" + std::string(portWord) + "' in remote address '" + word +
                             "': expected 1 to 65535");
        }
        target.port = static_cast<uint16_t>(*port);
        rest.remove_prefix(1 + portWord.size());
    }
    if (rest.starts_with('/')) {
        const std::string_view unitWord = rest.substr(1);
        // The unit runs to the end of the word, so a second '/' as in "/1/2" fails here as a
        // non-digit, and a bare "/" fails as empty.
        const auto unit = decimal(unitWord, 3);
        if (!unit || !isValidRemoteUnit(*unit)) {
            throw UsageError("bad unit '" + std::string(unitWord) + "' in remote address '" + word +
                             "': expected 0 to 247 or 255");
        }
        target.unit = static_cast<uint8_t>(*unit);
        rest = {};
    }
    // Only a bracketed host can get here with something left, as in "[::1]x".
    if (!rest.empty()) {
        refuse(word, "unexpected '" + std::string(rest) +
                         "' after the host; expected "
                         "HOST[:PORT][/UNIT]");
    }
    return target;
}

RemoteAddress resolveRemoteTarget(const RemoteTarget &target) {
    addrinfo hints{};
    // A bracketed host is already a checked IPv6 address, so AI_NUMERICHOST below keeps it from
    // any name lookup. Other hosts may resolve to either family.
    hints.ai_family = target.bracketed ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // No AI_ADDRCONFIG: it would refuse loopback names on a machine without a network.
    hints.ai_flags = AI_NUMERICSERV | (target.bracketed ? AI_NUMERICHOST : 0);
    addrinfo *found = nullptr;
    const int error =
        getaddrinfo(target.host.c_str(), std::to_string(target.port).c_str(), &hints, &found);
    if (error != 0) {
        // For EAI_SYSTEM the reason is in errno, so it is read before the message is put together.
        const char *why = error == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(error);
        throw UsageError("cannot resolve the remote host '" + target.host + "': " + why);
    }
    // Frees the list on the throw below too; `first` points into it and must not outlive it.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> results(found, freeaddrinfo);

    RemoteAddress address;
    address.unit = target.unit;
    address.port = target.port;
    const addrinfo *first = found;
    while (first != nullptr && first->ai_family != AF_INET && first->ai_family != AF_INET6) {
        first = first->ai_next;
    }
    if (first == nullptr) {
        throw UsageError("cannot resolve the remote host '" + target.host +
                         "': no IPv4 or IPv6 address");
    }
    if (first->ai_family == AF_INET) {
        const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(first->ai_addr);
        address.family = RemoteAddress::kIPv4;
        // The address bytes stay in network order, as the resolver gives them.
        std::memcpy(address.address, &ipv4->sin_addr, sizeof ipv4->sin_addr);
    } else {
        const auto *ipv6 = reinterpret_cast<const sockaddr_in6 *>(first->ai_addr);
        address.family = RemoteAddress::kIPv6;
        address.scopeId = ipv6->sin6_scope_id;
        std::memcpy(address.address, &ipv6->sin6_addr, sizeof ipv6->sin6_addr);
    }
    // No terminating zero is copied, so a host that fills the field must be read with a bound.
    std::memcpy(address.hostName, target.host.data(),
                std::min(target.host.size(), sizeof address.hostName));
    return address;
}

} // namespace olvanectl
