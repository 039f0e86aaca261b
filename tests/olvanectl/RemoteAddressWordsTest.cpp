// SPDX-License-Identifier: MIT
// The address after plug --remote, HOST[:PORT][/UNIT]: which words make which target, which
// are refused and with what message, and what the looked-up address holds. Lookups stay on
// this machine: numeric addresses, and localhost.
#include "RemoteAddressWords.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using olvane::bench::RemoteAddress;
using olvanectl::parseRemoteTarget;
using olvanectl::RemoteTarget;
using olvanectl::resolveRemoteTarget;

// One accepted word and the target it must parse to. The target is compared whole, so a wrong
// default for a part that the word leaves out fails as surely as a wrong part that it spells out.
struct GoodWord {
    const char *word = nullptr;
    RemoteTarget target;
};

const GoodWord kGoodWords[] = {
    {"127.0.0.1", {"127.0.0.1", false, 1502, 1}},
    {"127.0.0.1:1503", {"127.0.0.1", false, 1503, 1}},
    {"127.0.0.1/2", {"127.0.0.1", false, 1502, 2}},
    {"127.0.0.1:1503/2", {"127.0.0.1", false, 1503, 2}},
    {"localhost:1/0", {"localhost", false, 1, 0}},
    {"gw-3.example.org:65535/247", {"gw-3.example.org", false, 65535, 247}},
    {"bench_gateway/255", {"bench_gateway", false, 1502, 255}},
    {"[::1]", {"::1", true, 1502, 1}},
    {"[::1]:1503/2", {"::1", true, 1503, 2}},
    {"[::1]/9", {"::1", true, 1502, 9}},
    {"[fe80::1%lo]", {"fe80::1%lo", true, 1502, 1}},
    {"[fe80::1%lo]:502/3", {"fe80::1%lo", true, 502, 3}},
    {"[::ffff:127.0.0.1]:1502", {"::ffff:127.0.0.1", true, 1502, 1}},
};

TEST(RemoteAddressWords, GoodWordsGiveTheirHostPortAndUnit) {
    for (const GoodWord &good : kGoodWords) {
        // A fresh target for each word, so that no result is left over from the word before.
        RemoteTarget target;
        ASSERT_NO_THROW(target = parseRemoteTarget(good.word)) << good.word;
        // The cast makes the unit print as a number even where its type is a character-sized
        // integer, which a stream would print as a character.
        EXPECT_EQ(target, good.target) << good.word << " gave " << target.host << " port "
                                       << target.port << " unit " << int(target.unit);
    }
}

struct BadWord {
    std::string word;
    std::string message; // the whole message
};

// The first slash outside brackets starts the unit, and all that follows belongs to it:
// host:1502/1/2 has the unit '1/2', and host/1:1502 the unit '1:1502'. Likewise host:1502:3 has
// the port '1502:3', whereas ::1 gets the bracket hint rather than 'no host'. Numbers are plain
// decimal digits: +80 and 0x5de (1502 in hexadecimal) are refused, and the twenty nines would
// overflow even 64 bits. The host of 254 letters is one longer than the 253 characters a DNS name
// may have.
const BadWord kBadWords[] = {
    {"", "bad remote address '': no host: expected HOST[:PORT][/UNIT]"},
    {":1502", "bad remote address ':1502': no host: expected HOST[:PORT][/UNIT]"},
    {"/1", "bad remote address '/1': no host: expected HOST[:PORT][/UNIT]"},
    {"::1", "bad remote address '::1': an IPv6 address goes in brackets, as in [::1]:1502/1"},
    {"fe80::1%lo/2",
     "bad remote address 'fe80::1%lo/2': an IPv6 address goes in brackets, as in [::1]:1502/1"},
    {"[::1", "bad remote address '[::1': no ']' after the IPv6 address"},
    {"[]:1502", "bad remote address '[]:1502': expected an IPv6 address in the brackets, as in "
                "[::1]:1502/1"},
    {"[127.0.0.1]",
     "bad remote address '[127.0.0.1]': expected an IPv6 address in the brackets, as in "
     "[::1]:1502/1"},
    {"[fe80::1%]",
     "bad remote address '[fe80::1%]': expected an IPv6 address in the brackets, as in "
     "[::1]:1502/1"},
    {"host name", "bad remote address 'host name': the host is neither a name nor an IPv4 "
                  "address; an IPv6 address goes in brackets"},
    {std::string(254, 'h'), "bad remote address '" + std::string(254, 'h') +
                                "': the host is neither a name nor an IPv4 address; an IPv6 "
                                "address goes in brackets"},
    {"host:0", "bad port '0' in remote address 'host:0': expected 1 to 65535"},
    {"host:65536", "bad port '65536' in remote address 'host:65536': expected 1 to 65535"},
    {"host:abc", "bad port 'abc' in remote address 'host:abc': expected 1 to 65535"},
    {"host:", "bad port '' in remote address 'host:': expected 1 to 65535"},
    {"host:+80", "bad port '+80' in remote address 'host:+80': expected 1 to 65535"},
    {"host:0x5de", "bad port '0x5de' in remote address 'host:0x5de': expected 1 to 65535"},
    {"host:1502:3", "bad port '1502:3' in remote address 'host:1502:3': expected 1 to 65535"},
    {"host:1502x", "bad port '1502x' in remote address 'host:1502x': expected 1 to 65535"},
    {"host:99999999999999999999",
     "bad port '99999999999999999999' in remote address 'host:99999999999999999999': "
     "expected 1 to 65535"},
    {"[::1]:0/1", "bad port '0' in remote address '[::1]:0/1': expected 1 to 65535"},
    {"host/248", "bad unit '248' in remote address 'host/248': expected 0 to 247 or 255"},
    {"host/254", "bad unit '254' in remote address 'host/254': expected 0 to 247 or 255"},
    {"host/256", "bad unit '256' in remote address 'host/256': expected 0 to 247 or 255"},
    {"host/-1", "bad unit '-1' in remote address 'host/-1': expected 0 to 247 or 255"},
    {"host/", "bad unit '' in remote address 'host/': expected 0 to 247 or 255"},
    {"host:1502/1/2", "bad unit '1/2' in remote address 'host:1502/1/2': expected 0 to 247 or 255"},
    {"host/1:1502", "bad unit '1:1502' in remote address 'host/1:1502': expected 0 to 247 or 255"},
    {"host/1 ", "bad unit '1 ' in remote address 'host/1 ': expected 0 to 247 or 255"},
    {"[::1]x", "bad remote address '[::1]x': unexpected 'x' after the host; expected "
               "HOST[:PORT][/UNIT]"},
    {"[::1]1502", "bad remote address '[::1]1502': unexpected '1502' after the host; expected "
                  "HOST[:PORT][/UNIT]"},
};

// A word that is wrongly accepted is reported and the loop goes on, so one run shows every such
// word. An exception of another type is not caught here and fails the test at once.
TEST(RemoteAddressWords, BadWordsAreRefusedNamingTheWordAndTheFault) {
    for (const BadWord &bad : kBadWords) {
        try {
            const RemoteTarget target = parseRemoteTarget(bad.word);
            ADD_FAILURE() << "'" << bad.word << "' was taken as host " << target.host;
        } catch (const olvanectl::UsageError &error) {
            EXPECT_EQ(std::string(error.what()), bad.message);
        }
    }
}

// The address bytes as inet_ntop writes them, in the shortest form for IPv6. The scope is a field
// of its own and does not show in this text. The buffer is sized for IPv6, the longer of the two
// forms.
std::string addressText(const RemoteAddress &address) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(address.family == RemoteAddress::kIPv4 ? AF_INET : AF_INET6, address.address, text,
              sizeof text);
    return text;
}

TEST(RemoteAddressWords, ResolvingKeepsTheAddressInNumbersAndTheHostAsWritten) {
    RemoteAddress address = resolveRemoteTarget(parseRemoteTarget("127.0.0.1:1503/2"));
    EXPECT_EQ(address.family, RemoteAddress::kIPv4);
    EXPECT_EQ(addressText(address), "127.0.0.1");
    // An IPv4 address takes the first 4 of the 16 address bytes; the other 12 must be zero.
    EXPECT_EQ(std::memcmp(address.address + 4, std::string(12, '\0').data(), 12), 0);
    EXPECT_EQ(address.port, 1503);
    EXPECT_EQ(address.unit, 2);
    EXPECT_EQ(address.scopeId, 0u);
    EXPECT_EQ(olvane::bench::remoteHostName(address), "127.0.0.1");
    EXPECT_EQ(olvane::bench::formatRemoteAddress(address), "127.0.0.1:1503/2");

    address = resolveRemoteTarget(parseRemoteTarget("[::1]/255"));
    EXPECT_EQ(address.family, RemoteAddress::kIPv6);
    EXPECT_EQ(addressText(address), "::1");
    EXPECT_EQ(address.port, 1502);
    EXPECT_EQ(address.unit, 255);
    EXPECT_EQ(olvane::bench::remoteHostName(address), "::1");
    // The formatted address spells out the port although the word left it to the default, and puts
    // the brackets back around the IPv6 host.
    EXPECT_EQ(olvane::bench::formatRemoteAddress(address), "[::1]:1502/255");

    address = resolveRemoteTarget(parseRemoteTarget("[fe80::1%lo]:1503"));
    EXPECT_EQ(address.family, RemoteAddress::kIPv6);
    EXPECT_EQ(addressText(address), "fe80::1");
    // The %lo suffix becomes the index of that interface on this machine, so the expected number
    // is looked up rather than written down.
    EXPECT_EQ(address.scopeId, if_nametoindex("lo"));
    // if_nametoindex gives 0 for an interface it does not find; without this line, two zeros would
    // pass the comparison above.
    EXPECT_NE(address.scopeId, 0u);
    EXPECT_EQ(olvane::bench::remoteHostName(address), "fe80::1%lo");

    // A name: its first address, whichever family; loopback names resolve without a network.
    address = resolveRemoteTarget(parseRemoteTarget("localhost"));
    EXPECT_TRUE(addressText(address) == "127.0.0.1" || addressText(address) == "::1")
        << addressText(address);
    // The kept name is the word's, not the numeric address that the lookup found.
    EXPECT_EQ(olvane::bench::remoteHostName(address), "localhost");
}

TEST(RemoteAddressWords, AHostNameTooLongForTheSlotIsKeptCutShort) {
    // A host that the slot cannot hold whole is still looked up whole (a scoped address
    // written long, with every zero).
    const std::string longHost = "fe80:0000:0000:0000:0000:0000:0000:0001%lo";
    // The word is 42 characters long. If kHostNameSize grew to that or beyond, nothing would be
    // cut and the test would prove nothing, so it stops here.
    ASSERT_GT(longHost.size(), RemoteAddress::kHostNameSize);
    const RemoteAddress address = resolveRemoteTarget(parseRemoteTarget("[" + longHost + "]"));
    EXPECT_EQ(addressText(address), "fe80::1");
    // The scope stands at the very end of the word, the part that the kept name loses. Finding it
    // here shows that the lookup used the whole host, not the shortened one.
    EXPECT_EQ(address.scopeId, if_nametoindex("lo"));
    // The kept name fills all kHostNameSize characters, with none given up for a terminating null.
    EXPECT_EQ(olvane::bench::remoteHostName(address),
              longHost.substr(0, RemoteAddress::kHostNameSize));
}

TEST(RemoteAddressWords, AnUnknownInterfaceCannotBeResolved) {
    try {
        // The parser does not check that the interface exists; the lookup does, and it reports the
        // failure as the same UsageError that the parser throws.
        resolveRemoteTarget(parseRemoteTarget("[fe80::1%nosuchif0]"));
        ADD_FAILURE() << "resolved";
    } catch (const olvanectl::UsageError &error) {
        const std::string message = error.what();
        // Only the start of the message is fixed, as the reason after it may differ between
        // systems. rfind from position 0 matches at the start and nowhere else.
        EXPECT_EQ(message.rfind("cannot resolve the remote host 'fe80::1%nosuchif0': ", 0), 0u)
            << message;
        // The message must stay on one line, whatever reason was appended.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

} // namespace
