// SPDX-License-Identifier: MIT
// The primary host's STATE payloads: which are read and how, which are malformed, and that a
// STATE older than the last one seen changes nothing.
#include <PrimaryHostState.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using sparkplug::parseHostState;
using sparkplug::PrimaryHostState;
using Verdict = sparkplug::PrimaryHostState::Verdict;

// Checks the reading of JSON STATE payloads at two levels. parseHostState gets single payloads and
// must return the two fields or a text saying what is wrong. PrimaryHostState gets payloads in
// sequence, and each take() must return a verdict and leave online() as the timestamps demand. The
// order of the take() calls matters, since a payload is judged against the timestamp taken before
// it. Each test builds its own host, so no state passes from one to another.
TEST(HostStatePayload, WellFormedStatesAreRead) {
    // The row with 18446744073709551615 holds the largest uint64_t, so the timestamp must be read
    // as an integer: by way of a double it would lose its last digits. The last row adds members
    // that the reader has no use for, one with an escaped quote in its string, and they must not
    // disturb the two that count.
    const struct {
        std::string payload;
        bool online;
        uint64_t timestamp;
    } cases[] = {
        {R"({"online":true,"timestamp":1668114759262})", true, 1668114759262},
        {R"( { "online" : false , "timestamp" : 0 } )", false, 0},
        {"{\n\t\"timestamp\": 18446744073709551615,\r\n\"online\": true\n}\n", true,
         18446744073709551615ULL},
        {R"({"online":true,"timestamp":5,"host":"scada\"1","n":-1.5e3,"x":null,"y":false})", true,
         5},
    };
    for (const auto &good : cases) {
        std::string why;
        const auto state = parseHostState(good.payload, why);
        // Leaves the test when nothing was read, because the next lines look into the optional;
        // the rows after a failing one are then not tried.
        ASSERT_TRUE(state) << good.payload << ": " << why;
        EXPECT_EQ(state->online, good.online) << good.payload;
        EXPECT_EQ(state->timestamp, good.timestamp) << good.payload;
    }
}

TEST(HostStatePayload, MalformedStatesAreRefusedSayingWhy) {
    // The payload is a std::string so that a row can hold a zero byte: 29 characters of a good
    // object and a NUL, 30 in all, must be refused for what follows the object.
    const struct {
        std::string payload;
        std::string why;
    } cases[] = {
        {"", "not a JSON object"},
        {"ONLINE", "not a JSON object"},
        {"[true, 1]", "not a JSON object"},
        {"{}", "no \"online\""},
        {R"({"online":true})", "no \"timestamp\""},
        {R"({"timestamp":1})", "no \"online\""},
        {R"({"online":"true","timestamp":1})", "\"online\" is not true or false"},
        {R"({"online":1,"timestamp":1})", "\"online\" is not true or false"},
        {R"({"online":true,"timestamp":-1})",
         "\"timestamp\" is not a whole number of milliseconds"},
        {R"({"online":true,"timestamp":1.5})",
         "\"timestamp\" is not a whole number of milliseconds"},
        {R"({"online":true,"timestamp":1e3})",
         "\"timestamp\" is not a whole number of milliseconds"},
        {R"({"online":true,"timestamp":01})",
         "\"timestamp\" is not a whole number of milliseconds"},
        {R"({"online":true,"timestamp":"1"})",
         "\"timestamp\" is not a whole number of milliseconds"},
        {R"({"online":true,"timestamp":18446744073709551616})",
         "\"timestamp\" is not a whole number of milliseconds"},
        {R"({"online":true,"online":false,"timestamp":1})", "\"online\" given twice"},
        {R"({"online":true,"timestamp":1,"timestamp":2})", "\"timestamp\" given twice"},
        {R"({"online":true "timestamp":1})", "expected ',' or '}'"},
        {R"({"online":true,"timestamp":1)", "expected ',' or '}'"},
        {R"({"online":true,"timestamp":1,})", "expected a member's name in quotes"},
        {R"({online:true,"timestamp":1})", "expected a member's name in quotes"},
        {R"({"online" true,"timestamp":1})", "expected ':' after \"online\""},
        {R"({"online":true,"timestamp":1,"more":{"a":1}})", "\"more\" has no plain value"},
        {R"({"online":true,"timestamp":1,"list":[1]})", "\"list\" has no plain value"},
        {R"({"online":true,"timestamp":1} {})", "more after the object"},
        {std::string("{\"online\":true,\"timestamp\":1}\0", 30), "more after the object"},
        {"{\"on\nline\":true,\"timestamp\":1}", "expected a member's name in quotes"},
    };
    for (const auto &bad : cases) {
        // Fresh for each row, so that a message left by the row before cannot pass for this one's.
        std::string why;
        EXPECT_FALSE(parseHostState(bad.payload, why)) << bad.payload;
        EXPECT_EQ(why, bad.why) << bad.payload;
    }
}

TEST(PrimaryHost, AStateOlderThanTheLastOneSeenChangesNothing) {
    PrimaryHostState host;
    EXPECT_FALSE(host.online());
    EXPECT_EQ(host.take(R"({"online":true,"timestamp":1000})"), Verdict::Taken);
    EXPECT_TRUE(host.online());
    // A late copy of an earlier death.
    EXPECT_EQ(host.take(R"({"online":false,"timestamp":999})"), Verdict::Stale);
    EXPECT_EQ(host.why(), "timestamp 999 is older than 1000");
    EXPECT_TRUE(host.online());
    // The same time again is no older: the retained copy of the last STATE.
    EXPECT_EQ(host.take(R"({"online":false,"timestamp":1000})"), Verdict::Taken);
    // The repeated timestamp came with the opposite value, so this shows that the payload was
    // applied and not just tolerated.
    EXPECT_FALSE(host.online());
    EXPECT_EQ(host.take(R"({"online":true,"timestamp":1001})"), Verdict::Taken);
    EXPECT_TRUE(host.online());
}

TEST(PrimaryHost, AMalformedStateChangesNothing) {
    PrimaryHostState host;
    EXPECT_EQ(host.take(R"({"online":true,"timestamp":1000})"), Verdict::Taken);
    EXPECT_EQ(host.take("OFFLINE"), Verdict::Malformed);
    EXPECT_EQ(host.why(), "not a JSON object");
    EXPECT_TRUE(host.online());
    // Nor does it move the time on: a later good STATE is still judged by 1000.
    EXPECT_EQ(host.take(R"({"online":false,"timestamp":1001, "x": [})"), Verdict::Malformed);
    // Taken because 1000 is not older than the first STATE's 1000. Had the refused payload left
    // its 1001 behind, this one would be Stale.
    EXPECT_EQ(host.take(R"({"online":false,"timestamp":1000})"), Verdict::Taken);
    EXPECT_FALSE(host.online());
}

TEST(PrimaryHost, ANewSessionWaitsForTheHostButKeepsItsTime) {
    PrimaryHostState host;
    EXPECT_EQ(host.take(R"({"online":true,"timestamp":2000})"), Verdict::Taken);
    // Clears only the online flag. The 2000 stays, which is why 1999 is Stale below while a repeat
    // of 2000 brings the host back online.
    host.forgetOnline();
    EXPECT_FALSE(host.online());
    EXPECT_EQ(host.take(R"({"online":true,"timestamp":1999})"), Verdict::Stale);
    EXPECT_FALSE(host.online());
    EXPECT_EQ(host.take(R"({"online":true,"timestamp":2000})"), Verdict::Taken);
    EXPECT_TRUE(host.online());
}

} // namespace
