// SPDX-License-Identifier: MIT
#include "AllowList.h"

#include <algorithm>

namespace gateway {

namespace {

// Decides what a peer may do by matching its address against lists of CIDR blocks. Blocks and
// peers share one 128-bit form, so matching needs no case for the address family. parseCidr
// converts a word to that form once, Cidr::contains compares under prefixMask byte by byte, and
// AllowLists::accessOf turns the matches into an access level.
constexpr unsigned kIpv6Bits = 128;
constexpr unsigned kIpv4Bits = 32;
constexpr unsigned kMaxPrefixDigits = 3;

// The prefix length in decimal digits only: "/08" and "/+8" are not what anyone means.
std::optional<unsigned> parsePrefixLength(std::string_view word, unsigned maximum) {
    // Three digits at most also keep the sum below from overflowing. "0" alone is accepted.
    if (word.empty() || word.size() > kMaxPrefixDigits || (word.size() > 1 && word[0] == '0')) {
        return std::nullopt;
    }
    unsigned length = 0;
    for (const char digit : word) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        length = length * 10 + static_cast<unsigned>(digit - '0');
    }
    if (length > maximum) {
        return std::nullopt;
    }
    return length;
}

// The bits of byte (0 to 15) that a prefix of this length covers.
uint8_t prefixMask(unsigned prefixLength, unsigned byte) {
    // The inner min keeps the unsigned subtraction from wrapping past the prefix. For a length of
    // 100, bytes 0 to 11 get 8 bits, byte 12 gets 4 and so the mask 0xF0, and the rest get 0.
    const unsigned bits = std::min(8u, prefixLength - std::min(prefixLength, byte * 8));
    return static_cast<uint8_t>(bits == 0 ? 0 : 0xFF << (8 - bits));
}

bool contains(const std::vector<Cidr> &list, const Ipv6Bytes &address) {
    return std::any_of(list.begin(), list.end(),
                       [&address](const Cidr &cidr) { return cidr.contains(address); });
}

} // namespace

// A prefix length of 0 makes every mask zero, so such a block contains all addresses.
bool Cidr::contains(const Ipv6Bytes &address) const {
    for (unsigned byte = 0; byte < network.size(); ++byte) {
        const uint8_t mask = prefixMask(prefixLength, byte);
        if ((address[byte] & mask) != (network[byte] & mask)) {
            return false;
        }
    }
    return true;
}

std::optional<Cidr> parseCidr(std::string_view word) {
    const std::size_t slash = word.find('/');
    const std::optional<ParsedIp> ip = parseIpAddress(word.substr(0, slash));
    if (!ip) {
        return std::nullopt;
    }
    const unsigned familyBits = ip->ipv4 ? kIpv4Bits : kIpv6Bits;
    unsigned length = familyBits;
    if (slash != std::string_view::npos) {
        // A slash with nothing after it gives an empty word, which is refused rather than read as
        // a block of one.
        const std::optional<unsigned> given = parsePrefixLength(word.substr(slash + 1), familyBits);
        if (!given) {
            return std::nullopt;
        }
        length = *given;
    }
    Cidr cidr;
    cidr.prefixLength = length + (kIpv6Bits - familyBits);
    // The host bits are dropped, so that contains() compares only what the prefix names.
    for (unsigned byte = 0; byte < cidr.network.size(); ++byte) {
        cidr.network[byte] =
            static_cast<uint8_t>(ip->bytes[byte] & prefixMask(cidr.prefixLength, byte));
    }
    return cidr;
}

std::optional<AccessLevel> AllowLists::accessOf(const Ipv6Bytes &peer) const {
    // The full list is asked first, so a peer in both lists gets full access. Once either list has
    // an entry, a peer that matches neither gets no level.
    if ((full.empty() && readOnly.empty()) || gateway::contains(full, peer)) {
        return AccessLevel::Full;
    }
    if (gateway::contains(readOnly, peer)) {
        return AccessLevel::ReadOnly;
    }
    return std::nullopt;
}

} // namespace gateway
