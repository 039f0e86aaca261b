// SPDX-License-Identifier: MIT
// Wires on the bench as a user makes them with olvanectl wire, and as marrowgate-dio get and
// the change logs show them: FROM's level at TO after the delay, inverted or not; released
// by tristate, an input port or an unplugged board; TO's own input kept under the wire;
// TO's output port showing its latch; an overrun; the refusals; and a delayed edge seen by a
// process that starts after its due time, with nothing running in between.
#include "WireFixture.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kMs = 1'000'000;

struct Wiring {
    const char *name;
    bool invert;
    int toSlot;
};

class WireDrives : public WireBench, public testing::WithParamInterface<Wiring> {};

// FROM's every change reaches TO exactly the delay later, as the log records it, and
// marrowgate-dio reads TO's own input until then; inverted with --invert. The wire joins two
// boards, or two lines of one.
TEST_P(WireDrives, EachChangeOfFromAtToTheDelayLater) {
    const Wiring &c = GetParam();
    const std::string to = std::to_string(c.toSlot) + ":B0.5";
    std::vector<std::string> words{"wire", "0:A0.0", to, "--delay", "0.2"};
    if (c.invert) {
        words.push_back("--invert");
    }
    expectRun(olvanectl(words));
    const std::size_t toLine = 13;

    int shown = 1; // TO's own input, pulled up
    for (const uint8_t latch : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x00}}) {
        driveA0(latch);
        const uint64_t fromNs = lastChangeNs(0);
        EXPECT_EQ(line(c.toSlot, "B0.5"), shown) << "before the delay";
        sleepUntilNs(fromNs + 250 * kMs);
        const int before = shown;
        shown = (latch != 0) != c.invert ? 1 : 0;
        EXPECT_EQ(line(c.toSlot, "B0.5"), shown) << "after the delay";
        if (shown != before) { // else TO's log has no change to show
            const auto logged = changes(c.toSlot);
            ASSERT_FALSE(logged.empty());
            EXPECT_EQ(logged.back().timeNs, fromNs + 200 * kMs) << "FROM's time plus the delay";
            EXPECT_EQ(levelIn(logged.back(), toLine), shown);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Wire, WireDrives,
                         testing::Values(Wiring{"Direct", false, 1}, Wiring{"Inverted", true, 1},
                                         Wiring{"OnOneBoard", false, 0}),
                         [](const auto &param) { return std::string(param.param.name); });

// FROM's line stops driving: TO reads its own input again the same delay later, as the log
// records it. An unplugged FROM board releases TO at once, and status says so.
struct Release {
    const char *name;
    std::function<void(WireBench &)> release;
    bool atOnce;
};

class WireReleases : public WireBench, public testing::WithParamInterface<Release> {};

TEST_P(WireReleases, ToReadsItsOwnInputAgain) {
    const Release &c = GetParam();
    expectRun(olvanectl({"input", "1", "B0.5", "low"}));
    expectRun(olvanectl({"wire", "0:A0.0", "1:B0.5", "--delay", "0.2"}));
    driveA0(0x01);
    sleepUntilNs(lastChangeNs(0) + 250 * kMs);
    ASSERT_EQ(line(1, "B0.5"), 1) << "wired high over its own input";

    c.release(*this);
    const uint64_t releasedNs = lastChangeNs(0);
    if (!c.atOnce) {
        EXPECT_EQ(line(1, "B0.5"), 1) << "before the delay";
        sleepUntilNs(releasedNs + 250 * kMs);
    }
    EXPECT_EQ(line(1, "B0.5"), 0) << "its own input";
    const auto logged = changes(1);
    EXPECT_EQ(levelIn(logged.back(), 13), 0);
    if (c.atOnce) {
        // Logged under the lock that unplugged the board, before the board went.
        EXPECT_LE(logged.back().timeNs, releasedNs);
        const ProcessResult status = olvanectl({"status"});
        EXPECT_NE(status.out.find("0:A0.0 -> 1:B0.5  delay 0.2 s; REMOVED: the board in slot 0 "
                                  "was unplugged; 0 pending changes dropped; own input low"),
                  std::string::npos)
            << status.out;
    } else {
        EXPECT_EQ(logged.back().timeNs, releasedNs + 200 * kMs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Wire, WireReleases,
    testing::Values(Release{"Tristate", [](WireBench &) { WireBench::driveA0(0x01, true); }, false},
                    Release{"InputPort",
                            [](WireBench &) {
                                const uint16_t inputs = 0;
                                const uint8_t latches[6] = {0x01, 0, 0, 0, 0, 0};
                                ASSERT_EQ(DIO_Configure(0, 0, &inputs, latches), OLVANE_OK);
                            },
                            false},
                    Release{"UnpluggedFrom",
                            [](WireBench &b) {
                                const ProcessResult unplugged = b.olvanectl({"unplug", "0"});
                                EXPECT_EQ(unplugged.exitStatus, 0) << unplugged.err;
                                EXPECT_NE(unplugged.out.find("removed the wire 0:A0.0 -> 1:B0.5"),
                                          std::string::npos)
                                    << unplugged.out;
                            },
                            true}),
    [](const auto &param) { return std::string(param.param.name); });

// A change still on its way when FROM's board is unplugged never arrives, and status counts
// it as dropped.
TEST_F(WireBench, UnplugDropsAPendingChangeAndSaysSo) {
    expectRun(olvanectl({"wire", "0:A0.0", "1:B0.5", "--delay", "0.3"}));
    const std::size_t logged = changes(1).size();
    driveA0(0x00);
    expectRun(olvanectl({"unplug", "0"}));
    const uint64_t unpluggedNs = olvane::bench::monotonicNs();
    sleepUntilNs(unpluggedNs + 350 * kMs);
    EXPECT_EQ(line(1, "B0.5"), 1);
    EXPECT_EQ(changes(1).size(), logged) << "TO never changed";
    const ProcessResult json = olvanectl({"status", "--json"});
    EXPECT_NE(json.out.find("\"state\": \"unplugged\", \"unplugged_slot\": 0, \"drives\": null, "
                            "\"own_input\": \"high\", \"dropped_changes\": 1}"),
              std::string::npos)
        << json.out;
}

// olvanectl input on a wired line is the line's own input: status shows it, the wire's level
// stays, and the line reads it once the wire lets go. An output port at TO shows its latch,
// and the wire's level again once it is an input.
TEST_F(WireBench, OwnInputAndOutputPortUnderAWire) {
    expectRun(olvanectl({"wire", "0:A0.0", "1:B0.5"}));
    driveA0(0x01);
    EXPECT_EQ(line(1, "B0.5"), 1);
    expectRun(olvanectl({"input", "1", "B0.5", "low"}));
    EXPECT_EQ(line(1, "B0.5"), 1) << "the wire's level, over the line's own input";
    const ProcessResult status = olvanectl({"status"});
    EXPECT_NE(status.out.find("0:A0.0 -> 1:B0.5  delay 0 s; drives high; own input low"),
              std::string::npos)
        << status.out;

    const uint16_t b0Output = 0b10;
    const uint8_t latches[6] = {0, 0x00, 0, 0, 0, 0};
    ASSERT_EQ(DIO_Configure(1, 0, &b0Output, latches), OLVANE_OK);
    EXPECT_EQ(line(1, "B0.5"), 0) << "an output shows its latch";
    const uint16_t allInputs = 0;
    ASSERT_EQ(DIO_Configure(1, 0, &allInputs, latches), OLVANE_OK);
    EXPECT_EQ(line(1, "B0.5"), 1) << "an input again: the wire's level";

    driveA0(0x01, true);
    EXPECT_EQ(line(1, "B0.5"), 0) << "released: its own input";
    expectRun(olvanectl({"unwire", "1:B0.5"}));
    expectRun(olvanectl({"input", "1", "B0.5", "high"}));
    EXPECT_EQ(line(1, "B0.5"), 1);
}

// A wire that falls further behind FROM than FROM's log holds stops, marked overrun, with TO
// back on its own input: the changes it could not bring are not lost silently.
TEST_F(WireBench, OverrunReleasesToAndIsMarked) {
    expectRun(olvanectl({"input", "1", "B0.5", "low"}));
    expectRun(olvanectl({"wire", "0:A0.0", "1:B0.5", "--delay", "2"}));
    const std::size_t logged = changes(1).size();
    driveA0(0x01);
    const uint64_t drivenNs = lastChangeNs(0);
    // More changes than FROM's log holds, well within the delay.
    for (std::size_t i = 0; i < olvane::bench::kChangeLogSize + 2; ++i) {
        ASSERT_EQ(DIO_Write1(0, 0, static_cast<int32_t>(i % 2)), OLVANE_OK);
    }
    ASSERT_LT(olvane::bench::monotonicNs(), drivenNs + 2000 * kMs) << "too slow to overrun";
    const ProcessResult status = olvanectl({"status"});
    EXPECT_NE(status.out.find("0:A0.0 -> 1:B0.5  delay 2 s; OVERRUN: it fell further behind FROM "
                              "than FROM's change log holds"),
              std::string::npos)
        << status.out;
    sleepUntilNs(drivenNs + 2100 * kMs);
    EXPECT_EQ(line(1, "B0.5"), 0) << "its own input, not the wire's";
    EXPECT_EQ(changes(1).size(), logged) << "nothing of the lost changes reached TO";
    const ProcessResult refused = olvanectl({"wire", "0:A0.1", "1:B0.5"});
    EXPECT_EQ(refused.exitStatus, 2) << "an overrun wire is still the line's wire";
}

// Wrong words exit 2 before the bench is touched: no bench is even made.
TEST(WireWords, AreRefusedBeforeTheBenchIsTouched) {
    const std::vector<std::vector<std::string>> cases = {
        {"wire", "0:A0.0"},
        {"wire", "0:A0.0", "1:B0.5", "--delay", "10.000001"},
        {"wire", "0:A0.0", "1:B0.5", "--delay", "-1"},
        {"wire", "0:A0.0", "1:B0.5", "--delay", "0.0000005"},
        {"wire", "0:A0.0", "1:B0.5", "--bounce", "0", "--bounce-time", "1"},
        {"wire", "0:A0.0", "1:B0.5", "--bounce", "101", "--bounce-time", "1"},
        {"wire", "0:A0.0", "1:B0.5", "--bounce", "5"},
        {"wire", "0:A0.0", "1:B0.5", "--bounce-time", "0.01"},
        {"wire", "0:A0.0", "1:B0.5", "--bounce", "5", "--bounce-time", "0.000009"},
        {"wire", "0:A0.0", "0:A0.0"},
        {"wire", "8:A0.0", "1:B0.5"},
        {"wire", "0:Z0.0", "1:B0.5"},
        {"wire", "0", "1:B0.5"},
        {"unwire"},
        {"unwire", "1:B0.5", "--all"},
    };
    for (const auto &words : cases) {
        BenchFixture bench;
        const ProcessResult result = runOlvanectl(words, bench.directory());
        std::string shown;
        for (const auto &word : words) {
            shown += " " + word;
        }
        EXPECT_EQ(result.exitStatus, 2) << shown << ": " << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
        struct stat status {};
        EXPECT_NE(stat(bench.path().c_str(), &status), 0) << shown << " made the bench";
    }
    BenchFixture bench;
    EXPECT_EQ(
        runOlvanectl({"wire", "0:A0.0", "1:B0.5", "--bounce", "5", "--bounce-time", "0.00001"},
                     bench.directory())
            .exitStatus,
        2)
        << "10 us for 5 bounces is enough, but slot 1 is empty";
}

// What the bench holds decides the rest: a board that is not there or not of this bench, and
// a second wire on a line, which names the first.
TEST_F(WireBench, RefusesWhatTheBenchCannotWire) {
    expectRun(olvanectl({"plug", "2", "--remote", "127.0.0.1:1"}));
    const ProcessResult remote = olvanectl({"wire", "0:A0.0", "2:B0.5"});
    EXPECT_EQ(remote.exitStatus, 2);
    EXPECT_NE(remote.err.find("TO is on slot 2, which holds a remote board, 127.0.0.1:1/1: a wire "
                              "joins lines of this bench's own boards"),
              std::string::npos)
        << remote.err;
    EXPECT_EQ(olvanectl({"wire", "2:A0.0", "1:B0.5"}).exitStatus, 2);
    const ProcessResult empty = olvanectl({"wire", "0:A0.0", "3:B0.5"});
    EXPECT_EQ(empty.exitStatus, 2);
    EXPECT_NE(empty.err.find("slot 3 is empty"), std::string::npos) << empty.err;

    expectRun(olvanectl({"wire", "0:A1.2", "1:13"}));
    const ProcessResult second = olvanectl({"wire", "0:A0.0", "1:B0.5"});
    EXPECT_EQ(second.exitStatus, 2);
    EXPECT_NE(second.err.find("1:B0.5 already has a wire, from 0:A1.2"), std::string::npos)
        << second.err;
    const ProcessResult none = olvanectl({"unwire", "1:B0.6"});
    EXPECT_EQ(none.exitStatus, 2);
    EXPECT_NE(none.err.find("no wire ends on 1:B0.6"), std::string::npos) << none.err;
}

// Status lists every wire with how it was made; unwire --all and reset remove them.
TEST_F(WireBench, StatusListsTheWiresAndResetRemovesThem) {
    expectRun(olvanectl({"wire", "0:A0.0", "1:B0.5", "--delay", "0.004", "--invert", "--bounce",
                         "5", "--bounce-time", "0.002"}));
    expectRun(olvanectl({"wire", "0:A0.1", "0:C1.7"}));
    const ProcessResult text = olvanectl({"status"});
    EXPECT_NE(text.out.find("wires: 2\n"
                            "  0:A0.1 -> 0:C1.7  delay 0 s; drives nothing; own input high\n"
                            "  0:A0.0 -> 1:B0.5  delay 0.004 s, inverted, bouncing 5 times over "
                            "0.002 s; drives nothing; own input high\n"),
              std::string::npos)
        << text.out;
    const ProcessResult json = olvanectl({"status", "--json"});
    EXPECT_NE(json.out.find("{\"from\": \"0:A0.0\", \"to\": \"1:B0.5\", \"from_slot\": 0, "
                            "\"from_line\": 0, \"to_slot\": 1, \"to_line\": 13, \"delay_us\": "
                            "4000, \"invert\": true, \"bounce\": {\"count\": 5, \"time_us\": "
                            "2000}, \"state\": \"working\""),
              std::string::npos)
        << json.out;
    const ProcessResult all = olvanectl({"unwire", "--all"});
    EXPECT_EQ(all.out, "removed 2 wires\n");
    expectRun(olvanectl({"wire", "0:A0.0", "1:B0.5"}));
    expectRun(olvanectl({"reset"}));
    EXPECT_NE(olvanectl({"status"}).out.find("wires: 0\n"), std::string::npos);
}

// No process needs to run for a wire to work: the edge that a finished process made is seen
// by the first read of a process started after its due time, and logged at that time.
TEST_F(WireBench, ADelayedEdgeIsSeenByAProcessStartedAfterItsDueTime) {
    expectRun(olvanectl({"wire", "0:A0.0", "1:B0.5", "--delay", "0.1"}));
    const std::size_t logged = changes(1).size();
    expectRun(dio({"-d", "0", "config", "--outputs", "A0", "--data", "0,0,0,0,0,0"}));
    const uint64_t fromNs = lastChangeNs(0);
    // Nothing at all takes the bench's lock meanwhile: the test only looks at the clock.
    sleepUntilNs(fromNs + 300 * kMs);
    ASSERT_EQ(changes(1).size(), logged) << "nothing has applied it yet";
    EXPECT_EQ(line(1, "B0.5"), 0);
    const auto after = changes(1);
    ASSERT_EQ(after.size(), logged + 1);
    EXPECT_EQ(after.back().timeNs, fromNs + 100 * kMs);
}

} // namespace
