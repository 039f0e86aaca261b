// SPDX-License-Identifier: MIT
// olvanectl status on a bench whose slot fields hold what no olvane writes: a name length
// beyond the name's room, a remote address of an unknown family, a unit or a port that
// plug --remote refuses, a host name with no end, a last read ahead of now. The bench is
// a file that any process of the user may write, so status reads each field as the
// library does and shows it, in both reports, without reading past the slot.
#include "BenchFixture.h"
#include "RemoteBoard.h"
#include "Subprocess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

namespace {

using olvane::bench::RemoteAddress;
using olvane::bench::Slot;

struct BadSlotCase {
    const char *name;
    bool remote; // the slot holds a remote board at 127.0.0.1:1502/1, host "gw", else a
                 // local one named by 256 'n's
    std::function<void(Slot &)> spoil;
    std::string text; // part of the text report
    std::string json; // part of the JSON report
};

// Named by its name in gtest's messages, not dumped as bytes.
void PrintTo(const BadSlotCase &c, std::ostream *out) {
    *out << c.name;
}

const std::string kFullName(256, 'n');

// The remote address of slot 0, changed by change.
std::function<void(Slot &)> remoteAddress(const std::function<void(RemoteAddress &)> &change) {
    return [change](Slot &slot) {
        RemoteAddress address = olvane::bench::remoteAddressOf(slot.board);
        change(address);
        slot.board = olvane::bench::makeRemoteBoard(address);
    };
}

const BadSlotCase kBadSlotCases[] = {
    // The library gives at most the name's 256 bytes, whatever the length says.
    {"NameLengthOneTooMany", false, [](Slot &slot) { slot.board.nameLength = 257; },
     "name \"" + kFullName + "\"\n", "\"name\": \"" + kFullName + "\", \"ports\""},
    {"NameLengthAllOnes", false, [](Slot &slot) { slot.board.nameLength = 0xFFFFFFFF; },
     "name \"" + kFullName + "\"\n", "\"name\": \"" + kFullName + "\", \"ports\""},
    // The library dials any family but IPv6 as IPv4: status shows what it dials.
    {"FamilyNeverSet", true, remoteAddress([](RemoteAddress &a) { a.family = 0; }),
     "remote board at 127.0.0.1:1502/1 (host gw)", "\"address\": \"127.0.0.1:1502/1\""},
    {"FamilyUnknown", true, remoteAddress([](RemoteAddress &a) { a.family = 0x99; }),
     "remote board at 127.0.0.1:1502/1 (host gw)", "\"address\": \"127.0.0.1:1502/1\""},
    // A unit and a port that plug --remote refuses are shown as the slot holds them.
    {"UnitBeyond247", true, remoteAddress([](RemoteAddress &a) { a.unit = 250; }),
     "remote board at 127.0.0.1:1502/250 (host gw)", "\"address\": \"127.0.0.1:1502/250\""},
    {"PortZero", true, remoteAddress([](RemoteAddress &a) { a.port = 0; }),
     "remote board at 127.0.0.1:0/1 (host gw)", "\"address\": \"127.0.0.1:0/1\""},
    {"HostNameUnterminated", true, remoteAddress([](RemoteAddress &a) {
         std::fill(std::begin(a.hostName), std::end(a.hostName), 'h');
     }),
     "(host " + std::string(RemoteAddress::kHostNameSize, 'h') + ")",
     "\"host\": \"" + std::string(RemoteAddress::kHostNameSize, 'h') + "\""},
    // A last read ahead of now counts as now, not as 584 years ago.
    {"LastReadAhead", false,
     [](Slot &slot) { slot.statistics.lastReadNs.store(std::numeric_limits<uint64_t>::max()); },
     "; last read 0.000 s ago\n", "\"last_read\": 18446744073709551615}"},
};

class OlvanectlBadSlot : public testing::TestWithParam<BadSlotCase> {
protected:
    ProcessResult run(const std::vector<std::string> &arguments) {
        return runOlvanectl(arguments, bench.directory());
    }

    // Puts the case's board in slot 0 and spoils it, writing the bench's bytes directly as a
    // broken or hostile writer would.
    void prepare(const BadSlotCase &c) {
        if (c.remote) {
            RemoteAddress address;
            address.family = RemoteAddress::kIPv4;
            address.unit = 1;
            address.port = 1502;
            ASSERT_EQ(inet_pton(AF_INET, "127.0.0.1", address.address), 1);
            std::copy_n("gw", 2, address.hostName);
            bench.changeBoard(0, [&](olvane::bench::BoardState &b) {
                b = olvane::bench::makeRemoteBoard(address);
            });
        } else {
            bench.plug(0, 0x8002, kFullName);
        }
        auto opened = olvane::bench::openBench(bench.location(), false);
        ASSERT_TRUE(opened) << opened.error().detail;
        c.spoil(opened->mapping.layout().slots[0]);
    }

    BenchFixture bench;
};

// Printable ASCII and newlines only: the fields are shown, never raw bytes from beyond them.
bool printable(const std::string &text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\n' || (c >= ' ' && c <= '~'); });
}

TEST_P(OlvanectlBadSlot, StatusShowsTheFieldAsTheLibraryReadsIt) {
    const BadSlotCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare(c));

    const ProcessResult text = run({"status"});
    EXPECT_EQ(text.exitStatus, 0) << "status crashed or failed: " << text.err;
    EXPECT_EQ(text.err, "");
    EXPECT_NE(text.out.find(c.text), std::string::npos) << "missing '" << c.text << "' in\n"
                                                        << text.out;
    EXPECT_NE(text.out.find("\nslot 7: empty\n"), std::string::npos) << text.out;
    EXPECT_TRUE(printable(text.out)) << text.out;

    const ProcessResult json = run({"status", "--json"});
    EXPECT_EQ(json.exitStatus, 0) << "status --json crashed or failed: " << json.err;
    EXPECT_EQ(json.err, "");
    EXPECT_NE(json.out.find(c.json), std::string::npos) << "missing '" << c.json << "' in\n"
                                                        << json.out;
    EXPECT_NE(json.out.find("{\"index\": 7, \"present\": false}\n  ],\n  \"wires\": []\n}\n"),
              std::string::npos)
        << json.out;
    EXPECT_TRUE(printable(json.out)) << json.out;
}

INSTANTIATE_TEST_SUITE_P(Spoilt, OlvanectlBadSlot, testing::ValuesIn(kBadSlotCases),
                         [](const testing::TestParamInfo<BadSlotCase> &param) {
                             return param.param.name;
                         });

} // namespace
