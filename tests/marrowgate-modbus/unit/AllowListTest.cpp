// SPDX-License-Identifier: MIT
// The allow lists and the addresses they judge: CIDR blocks of both families, IPv4 peers
// of a dual-stack socket (IPv4-mapped IPv6), and the listening address as written on the
// command line and in the log.
#include <AllowList.h>
#include <NetworkAddress.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

using gateway::AccessLevel;
using gateway::SocketAddress;

// Checks CIDR parsing and matching, the access level that a pair of lists gives a peer, and the
// reading and writing of listening addresses. The peer helpers build the socket address that a
// connection would report; ipv6BytesOf then turns either family into the one form that contains()
// and accessOf() take. Most tests are tables: a new case is a new row, and each failure message
// names the row's input.
SocketAddress ipv4Peer(const char *address, uint16_t port = 40000) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, address, &peer.sin_addr), 1) << address;
    SocketAddress result;
    // The bytes are copied into the general storage, and length records the size of the IPv4
    // structure, not of the storage.
    std::memcpy(&result.storage, &peer, sizeof peer);
    result.length = sizeof peer;
    return result;
}

SocketAddress ipv6Peer(const char *address, uint16_t port = 40000) {
    sockaddr_in6 peer{};
    peer.sin6_family = AF_INET6;
    peer.sin6_port = htons(port);
    // inet_pton returns 1 only for text it could parse, so a mistyped address in a table fails the
    // test here instead of passing as the all-zero address.
    EXPECT_EQ(inet_pton(AF_INET6, address, &peer.sin6_addr), 1) << address;
    SocketAddress result;
    std::memcpy(&result.storage, &peer, sizeof peer);
    result.length = sizeof peer;
    return result;
}

// A peer as the socket reports it: "4:a.b.c.d" on an IPv4 socket, "6:..." on an IPv6 one
// (where an IPv4 client is ::ffff:a.b.c.d).
SocketAddress peer(const std::string &word) {
    // The two skipped characters are the family digit and its colon, so "6:::1" leaves "::1".
    return word[0] == '4' ? ipv4Peer(word.c_str() + 2) : ipv6Peer(word.c_str() + 2);
}

// One row: whether the block written as cidr contains the peer, given in the notation that peer()
// reads.
struct Match {
    const char *cidr;
    const char *peer;
    bool contains;
};

TEST(AllowList, CidrBlocksMatchTheirAddressesInBothFamilies) {
    const Match cases[] = {
        {"127.0.0.1", "4:127.0.0.1", true},
        {"127.0.0.1", "4:127.0.0.2", false},
        {"127.0.0.1/32", "4:127.0.0.1", true},
        {"127.0.0.0/8", "4:127.255.3.4", true},
        {"127.0.0.0/8", "4:128.0.0.1", false},
        {"127.1.2.3/8", "4:127.200.0.1", true}, // host bits dropped
        {"127.168.1.128/25", "4:127.168.1.200", true},
        {"127.168.1.128/25", "4:127.168.1.127", false},
        {"127.16.0.0/12", "4:127.31.255.255", true},
        {"127.16.0.0/12", "4:127.32.0.0", false},
        {"0.0.0.0/0", "4:203.0.113.9", true},
        {"0.0.0.0/0", "6:::1", false}, // every IPv4 address, no IPv6 one
        {"::1", "6:::1", true},
        {"::1/128", "6:::2", false},
        {"fe80::/10", "6:febf::1", true},
        {"fe80::/10", "6:fec0::1", false},
        {"2001:db8::/32", "6:2001:db8:ffff::1", true},
        {"::/0", "6:2001:db8::1", true},
        {"::/0", "4:127.0.0.1", true}, // every address of both families
        // IPv4 clients of a dual-stack socket.
        {"127.0.0.1", "6:::ffff:127.0.0.1", true},
        {"127.0.0.0/8", "6:::ffff:127.0.0.2", true},
        {"127.0.0.1", "6:::ffff:127.0.0.2", false},
        {"::ffff:0:0/96", "4:198.51.100.1", true},
        {"::ffff:127.0.0.1", "4:127.0.0.1", true},
        // ::127.0.0.1 (IPv4-compatible) is not an IPv4 client.
        {"127.0.0.1", "6:::127.0.0.1", false},
    };
    for (const Match &c : cases) {
        const std::optional<gateway::Cidr> cidr = gateway::parseCidr(c.cidr);
        // An assertion, not an expectation, because the optional is dereferenced on the next line.
        ASSERT_TRUE(cidr) << c.cidr;
        EXPECT_EQ(cidr->contains(gateway::ipv6BytesOf(peer(c.peer))), c.contains)
            << c.cidr << " and " << c.peer;
    }
}

TEST(AllowList, WordsThatAreNoCidrBlockAreRefused) {
    // Prefix lengths must be plain decimal within the family's range: 33 exceeds the 32 bits of
    // IPv4, 129 the 128 of IPv6, and a leading zero or a sign is refused. Spaces, ports, brackets,
    // host names and zone suffixes are no part of a block either.
    const char *const words[] = {
        "",
        "/8",
        "127.0.0.0/",
        "127.0.0.0/33",
        "::/129",
        "127.0.0.0/08",
        "127.0.0.0/+8",
        "127.0.0.0/8/8",
        "127.0.0",
        "127.0.0.256",
        "localhost",
        "[::1]",
        "::1/",
        " 127.0.0.0/8",
        "127.0.0.0/8 ",
        "127.0.0.0/-1",
        "127.0.0.1:80",
        "fe80::1%lo",
    };
    for (const char *word : words) {
        EXPECT_FALSE(gateway::parseCidr(word)) << "'" << word << "'";
    }
}

TEST(AllowList, EitherListAdmitsItsPeersAndNoListAdmitsEveryone) {
    gateway::AllowLists lists;
    // With both lists empty nothing is restricted, so an arbitrary address gets full access.
    EXPECT_EQ(lists.accessOf(gateway::ipv6BytesOf(ipv4Peer("203.0.113.9"))), AccessLevel::Full);

    lists.full = {*gateway::parseCidr("127.0.0.1"), *gateway::parseCidr("::1")};
    lists.readOnly = {*gateway::parseCidr("127.0.0.0/24")};
    const std::pair<const char *, std::optional<AccessLevel>> cases[] = {
        {"4:127.0.0.1", AccessLevel::Full}, // in both lists: may write
        {"6:::ffff:127.0.0.1", AccessLevel::Full},
        {"6:::1", AccessLevel::Full},
        {"4:127.0.0.2", AccessLevel::ReadOnly},
        {"6:::ffff:127.0.0.2", AccessLevel::ReadOnly},
        {"4:127.0.1.1", std::nullopt}, // in neither list
        {"6:::2", std::nullopt},
    };
    for (const auto &[address, access] : cases) {
        EXPECT_EQ(lists.accessOf(gateway::ipv6BytesOf(peer(address))), access) << address;
    }

    // An empty full list beside a filled read-only one must not count as "no list": the listed
    // peer may read and the unlisted one gets no access at all.
    gateway::AllowLists readOnlyOnly;
    readOnlyOnly.readOnly = {*gateway::parseCidr("127.0.0.2")};
    EXPECT_EQ(readOnlyOnly.accessOf(gateway::ipv6BytesOf(ipv4Peer("127.0.0.2"))),
              AccessLevel::ReadOnly);
    EXPECT_EQ(readOnlyOnly.accessOf(gateway::ipv6BytesOf(ipv4Peer("127.0.0.1"))), std::nullopt);
}

TEST(NetworkAddress, ListenAddressesReadBackAsTheLogWritesThem) {
    // The text is normalised, not echoed: the long form of ::1 comes back compressed, and an
    // IPv4-mapped address loses its brackets and prefix.
    const std::pair<const char *, const char *> cases[] = {
        {"127.0.0.1:1502", "127.0.0.1:1502"},
        {"0.0.0.0:0", "0.0.0.0:0"},
        {"[::1]:1502", "[::1]:1502"},
        {"[::]:65535", "[::]:65535"},
        {"[0:0:0:0:0:0:0:1]:502", "[::1]:502"},
        {"[::ffff:127.0.0.1]:1502", "127.0.0.1:1502"}, // an IPv4 peer of an IPv6 socket
    };
    for (const auto &[word, text] : cases) {
        const std::optional<SocketAddress> address = gateway::parseSocketAddress(word);
        ASSERT_TRUE(address) << word;
        EXPECT_EQ(gateway::formatSocketAddress(*address), text) << word;
    }
}

TEST(NetworkAddress, ListenAddressesNeedANumericAddressAndAPort) {
    // Brackets are required around IPv6 and refused around IPv4, which keeps the port's colon
    // distinct from those of the address. The port must be plain decimal digits up to 65535.
    const char *const words[] = {
        "127.0.0.1",        "127.0.0.1:",   ":1502",        "127.0.0.1:65536",
        "127.0.0.1:0x10",   "127.0.0.1:-1", "127.0.0.1:+1", "127.0.0.1:1502 ",
        "localhost:1502",   "::1:1502",     "[::1]",        "[::1]1502",
        "[127.0.0.1]:1502", "[::1:1502",    "::1]:1502",    "127.0.0.1:123456",
    };
    for (const char *word : words) {
        EXPECT_FALSE(gateway::parseSocketAddress(word)) << "'" << word << "'";
    }
}

} // namespace
