// SPDX-License-Identifier: MIT
// olvanectl as a user runs it: each command's effect on the bench (seen through the five
// device functions), its errors with their one-line messages and exit statuses, and what
// it says about a bench it cannot use.
#include "BenchFixture.h"
#include "OldBench.h"
#include "Subprocess.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A bench of its own, and olvanectl run on it through OLVANE_BENCH.
class Olvanectl : public testing::Test {
protected:
    // Runs olvanectl to its end and hands back its exit status and both outputs. A test that has
    // to act while a command is still going, as those of pattern and rate do, starts a Subprocess
    // itself instead.
    ProcessResult run(const std::vector<std::string> &arguments) {
        return runOlvanectl(arguments, bench.directory());
    }

    // Reads the board in this process through the library, so each call adds one to the board's
    // DIO_ReadAll count, which the status tests count on. A failed read is reported but does not
    // stop the test, as ASSERT cannot be used in a function that returns a value.
    std::array<uint8_t, 6> levels(int32_t index = 0) {
        std::array<uint8_t, 6> result{};
        EXPECT_EQ(DIO_ReadAll(index, result.data()), OLVANE_OK);
        return result;
    }

    // Starts with one board, in slot 0, with all ports as inputs and all lines high. The tests
    // below take this as given: slot 0 can be unplugged at once, and slots 1 to 7 are free.
    BenchFixture bench;
};

TEST_F(Olvanectl, PlugAddsABoardWithTheGivenIdentityAndDefaultState) {
    auto result = run({"plug", "4", "--product-id", "0x12345678", "--name", "Bench board"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // One bit for each slot that holds a board: bit 0 for the fixture's own board and bit 4 for
    // the new one, so 0x11.
    EXPECT_EQ(GetDevices(), 0b1'0001u);
    uint32_t productId = 0;
    // Goes in as the room in name and comes back as the length of the board's name, here 11 for
    // "Bench board". The string is built from that length, not from a terminator.
    uint32_t length = 256;
    char name[256];
    ASSERT_EQ(QueryDeviceInfo(4, &productId, &length, name, nullptr, nullptr), OLVANE_OK);
    EXPECT_EQ(productId, 0x12345678u);
    EXPECT_EQ(std::string(name, length), "Bench board");
    // With no port configured as an output, each level is that of its input, and the inputs of a
    // newly plugged board are high.
    EXPECT_EQ(levels(4), (std::array<uint8_t, 6>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    result = run({"plug", "5"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // The call before left the first name's length here, 11, so the room has to be given again, or
    // the library would be told of a buffer too small for the longer default name.
    length = 256;
    ASSERT_EQ(QueryDeviceInfo(5, &productId, &length, name, nullptr, nullptr), OLVANE_OK);
    EXPECT_EQ(productId, 0x8002u);
    EXPECT_EQ(std::string(name, length), olvane::bench::kDefaultBoardName);
}

TEST_F(Olvanectl, PlugTakesNamesUpTo256CharactersAndEmptyOnes) {
    ASSERT_EQ(run({"plug", "1", "--name", std::string(256, 'n')}).exitStatus, 0);
    // An empty name is a name of its own: the length 0 checked below shows that it is kept and not
    // replaced by the default name that a plug without --name gives.
    ASSERT_EQ(run({"plug", "2", "--name="}).exitStatus, 0);
    // An option given twice counts with its last value.
    ASSERT_EQ(run({"plug", "3", "--name", "first", "--name=second"}).exitStatus, 0);
    uint32_t productId = 0;
    // Claims more room than name has, which does no harm as the longest name is 256 bytes. The
    // length that comes back must be the name's own, 256, and not the 1000 that went in.
    uint32_t length = 1000;
    char name[256];
    ASSERT_EQ(QueryDeviceInfo(1, &productId, &length, name, nullptr, nullptr), OLVANE_OK);
    EXPECT_EQ(length, 256u);
    length = 256;
    ASSERT_EQ(QueryDeviceInfo(2, &productId, &length, name, nullptr, nullptr), OLVANE_OK);
    EXPECT_EQ(length, 0u);
    length = 256;
    ASSERT_EQ(QueryDeviceInfo(3, &productId, &length, name, nullptr, nullptr), OLVANE_OK);
    EXPECT_EQ(std::string(name, length), "second");
}

TEST_F(Olvanectl, UnplugEmptiesTheSlot) {
    ASSERT_EQ(run({"unplug", "0"}).exitStatus, 0);
    EXPECT_EQ(GetDevices(), 0u);
    uint8_t data[6];
    // The slot's bit is gone from GetDevices, and a read of the slot gets an error of its own, not
    // the last levels of the board that was there.
    EXPECT_EQ(DIO_ReadAll(0, data), OLVANE_ERROR_NO_DEVICE);
}

TEST_F(Olvanectl, InputDrivesOneLineOrAWholePort) {
    ASSERT_EQ(run({"input", "0", "9", "low"}).exitStatus, 0);
    EXPECT_EQ(levels(), (std::array<uint8_t, 6>{0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_EQ(run({"input", "0", "--port", "C1", "0x5a"}).exitStatus, 0);
    // A port is given by name or by index, and a byte in hexadecimal or decimal: C1 above is index
    // 5, and 17 here is 0x11 on port 2, which is C0.
    ASSERT_EQ(run({"input", "0", "--port", "2", "17"}).exitStatus, 0);
    EXPECT_EQ(levels(), (std::array<uint8_t, 6>{0xFF, 0xFD, 0x11, 0xFF, 0xFF, 0x5A}));
    ASSERT_EQ(run({"input", "0", "9", "high"}).exitStatus, 0);
    ASSERT_EQ(run({"input", "0", "47", "low"}).exitStatus, 0);
    EXPECT_EQ(levels(), (std::array<uint8_t, 6>{0xFF, 0xFF, 0x11, 0xFF, 0xFF, 0x5A}));
    // An output port shows its latch, not the input.
    const uint16_t mask = 0x04;
    // Bit 2 of the mask makes port 2, C0, an output, and its latch holds 0x80. Driving its input
    // to 0 below must leave the level at 0x80, a value that neither the old input 0x11 nor the new
    // one gives.
    const uint8_t latches[6] = {0, 0, 0x80, 0, 0, 0};
    ASSERT_EQ(DIO_Configure(0, 0, &mask, latches), OLVANE_OK);
    ASSERT_EQ(run({"input", "0", "--port", "C0", "0"}).exitStatus, 0);
    EXPECT_EQ(levels()[2], 0x80);
}

TEST_F(Olvanectl, StatusShowsEverySlotWithItsStateAndCounts) {
    ASSERT_EQ(run({"plug", "2", "--product-id", "7", "--name", "Seven"}).exitStatus, 0);
    // 0x21 has bits 0 and 5 set: A0 and C1 are outputs and show their latches, 0x0F as 00001111
    // and 0xA0 as 10100000. B0 stays an input and shows 11111111.
    const uint16_t mask = 0x21;
    const uint8_t latches[6] = {0x0F, 0, 0, 0, 0, 0xA0};
    ASSERT_EQ(DIO_Configure(0, 0, &mask, latches), OLVANE_OK);
    // These two reads are the "DIO_ReadAll 2" expected below. The status run must add none of its
    // own, or the count would come out higher.
    levels();
    levels();
    auto result = run({"status"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::string &out = result.out;
    for (const char *expected :
         {"slot 0: product id 0x00008002, name \"Marrowgate 48-line DIO (simulated)\"", "A0 out",
          "B0 in", "C1 out", "tristate off", "A0 00001111", "C1 10100000", "B0 11111111",
          "DIO_Configure 1", "DIO_ReadAll 2", "DIO_Write1 0", "slot 1: empty",
          "slot 2: product id 0x00000007, name \"Seven\"", "slot 7: empty"}) {
        EXPECT_NE(out.find(expected), std::string::npos) << "missing '" << expected << "' in\n"
                                                         << out;
    }
}

// A count of one takes its noun in the singular, in every line that olvanectl counts in;
// scripts still find the number first.
TEST_F(Olvanectl, CountsOfOneAreSingular) {
    // Each round looks at the count first and then adds one call, so the rounds see 0, 1 and 2.
    // This holds only while nothing before the loop calls GetDevices and status does not count as
    // a caller. The newline ends each text, so that "1 times" cannot pass for "1 time".
    for (const char *calls : {"GetDevices called 0 times\n", "GetDevices called 1 time\n",
                              "GetDevices called 2 times\n"}) {
        auto result = run({"status"});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_NE(result.out.find(calls), std::string::npos) << "missing '" << calls << "' in\n"
                                                             << result.out;
        static_cast<void>(GetDevices());
    }
    // A pattern makes its first step at once and then one per period, up to its end: the
    // number of steps follows from the rate and the duration alone.
    struct Steps {
        const char *rate;
        const char *seconds;
        const char *out;
    };
    // At 1 Hz the second step would come at 1 s, after the end at 0.5 s, so there is 1 step. At 4
    // Hz steps fall at 0 and 0.25 s and the next would come at 0.5 s, after the end at 0.3 s, so
    // there are 2.
    for (const Steps &c :
         {Steps{"1", "0.5",
                "pattern stopped after 1 step; the inputs it drove are back as they were\n"},
          Steps{"4", "0.3",
                "pattern stopped after 2 steps; the inputs it drove are back as they were\n"}}) {
        auto result = run({"pattern", "0", "counter", "--rate", c.rate, "--for", c.seconds});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
}
TEST_F(Olvanectl, StatusJsonGivesAStableDocumentForScripts) {
    // With slot 0 empty, slot 3 holds the bench's one board. The searches for "last_read" run over
    // the whole document, and an empty slot prints no such field, so what they find can only be
    // slot 3's.
    ASSERT_EQ(run({"unplug", "0"}).exitStatus, 0);
    // 32770 is 0x8002 in decimal, the form in which the JSON gives it back. The quote and the
    // backslash in the name each have to come out with a backslash before them for the document to
    // stay valid.
    ASSERT_EQ(run({"plug", "3", "--product-id", "32770", "--name", "Q\"uote\\"}).exitStatus, 0);
    ASSERT_EQ(run({"input", "3", "--port", "B1", "0x0f"}).exitStatus, 0);
    auto result = run({"status", "--json"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("\"last_read\": null"), std::string::npos) << result.out;
    levels(3);
    levels(3);
    ASSERT_EQ(DIO_Write1(3, 0, 1), OLVANE_OK);
    result = run({"status", "--json"});
    const std::string &out = result.out;
    for (const char *expected :
         {"{\"index\": 0, \"present\": false}",
          "{\"index\": 3, \"present\": true, \"remote\": false, \"product_id\": 32770, \"name\": "
          "\"Q\\\"uote\\\\\", "
          "\"ports\": [\"A0\", \"B0\", \"C0\", \"A1\", \"B1\", \"C1\"], "
          "\"directions\": [\"in\", \"in\", \"in\", \"in\", \"in\", \"in\"], \"tristate\": false, "
          "\"latches\": [1, 0, 0, 0, 0, 0], \"inputs\": [255, 255, 255, 255, 15, 255], "
          "\"levels\": [255, 255, 255, 255, 15, 255], \"counts\": {\"QueryDeviceInfo\": 0, "
          "\"DIO_Configure\": 0, \"DIO_ReadAll\": 2, \"DIO_Write1\": 1}, \"last_read\": ",
          "{\"index\": 7, \"present\": false}\n  ],\n  \"wires\": []\n}\n",
          "\"get_devices_calls\": 0"}) {
        EXPECT_NE(out.find(expected), std::string::npos) << "missing '" << expected << "' in\n"
                                                         << out;
    }
    // Once the board has been read, the null seen before the reads must have given way to a time.
    // The time itself changes from run to run, which is why the expected text above stops right
    // after "last_read".
    EXPECT_EQ(out.find("\"last_read\": null"), std::string::npos);
}

TEST_F(Olvanectl, PatternForAFixedTimeEndsOnItsOwnHavingWrittenItsSteps) {
    auto result = run({"pattern", "0", "counter", "--rate", "200", "--for", "0.25", "--leave"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    unsigned long long steps = 0;
    // The result 1 says that the number was read. The literal text after it does not count in what
    // sscanf returns, so the word "steps" itself is not checked here.
    ASSERT_EQ(std::sscanf(result.out.c_str(), "pattern stopped after %llu steps", &steps), 1)
        << result.out;
    ASSERT_GE(steps, 1u);
    // The period is 5 ms, so 0.25 s has room for 50 periods, and the step made at once is the
    // 51st. Fewer steps pass, as the test cannot count on the machine keeping up; the value below
    // is checked against the number reported.
    EXPECT_LE(steps, 51u) << "0.25 s at 200 Hz";
    const auto last = levels();
    uint64_t value = 0;
    // Port 0 is the counter's lowest byte, so the bytes are put together from port 5 down. The
    // first step writes 0, so after 51 steps the value is 50: 0x32 on A0 and zero on the other
    // ports.
    for (int port = 5; port >= 0; --port) {
        value = (value << 8) | last[static_cast<std::size_t>(port)];
    }
    EXPECT_EQ(value, steps - 1) << "with --leave, the counter's last step stays on the inputs";
}

// One way for a pattern to end, with what it must report. The test works out the inputs expected
// afterwards from the options.
struct PatternEnding {
    const char *name;
    // Must not be empty, and --leave has to come last where it is used: the test looks at the last
    // option alone to tell which inputs to expect.
    std::vector<std::string> options;
    int signal; // 0: --for ends it
    // What follows "pattern stopped after 1 step" on the output line, which is compared whole.
    const char *outcome;
};

class OlvanectlPatternEnding : public Olvanectl,
                               public testing::WithParamInterface<PatternEnding> {};

// However it ends, the pattern puts back each input as it was before it, but for a line
// that another process changed after its last step; with --leave it puts back nothing.
TEST_P(OlvanectlPatternEnding, PutsBackTheInputsItDroveButNotAnotherProcesss) {
    const PatternEnding &c = GetParam();
    // Both ports get values that differ from the default 0xFF, so that putting back what was there
    // can be told from setting all lines high.
    ASSERT_EQ(run({"input", "0", "--port", "A0", "0x5a"}).exitStatus, 0);
    ASSERT_EQ(run({"input", "0", "--port", "C1", "0x0f"}).exitStatus, 0);
    std::vector<std::string> arguments{"pattern", "0", "counter", "--rate", "0.2"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    // A step every 5 s: step 0, all 48 inputs low, is the only one.
    Subprocess pattern(OLVANECTL_PATH, arguments, bench.directory());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // C1 was set to 0x0f, so its turning 0 shows that step 0 was written. The bench's inputs are
    // read directly here, not through the library.
    while (bench.boards()[0].inputs[5] != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(bench.boards()[0].inputs[5], 0) << "the pattern never started";
    // A0.0 was low before and stays low in the step: only one left alone comes out high.
    ASSERT_EQ(run({"input", "0", "A0.0", "high"}).exitStatus, 0);
    if (c.signal != 0) {
        pattern.signal(c.signal);
    }
    auto result = pattern.waitFor(30s);
    ASSERT_TRUE(result) << "the pattern did not end";
    EXPECT_EQ(result->exitStatus, 0) << result->err;
    EXPECT_EQ(result->out, "pattern stopped after 1 step" + std::string(c.outcome) + "\n");
    // Kept in a variable of its own because inputs refers into it.
    const auto boards = bench.boards();
    const auto &inputs = boards[0].inputs;
    // Step 0 left all lines low and the other process then raised A0.0. With --leave that gives
    // 0x01 and five zeros. Without it the old values return except for that line: 0x5a has bit 0
    // low, so A0 becomes 0x5b, and C1 is 0x0f again.
    const std::array<uint8_t, 6> expected =
        c.options.back() == "--leave" ? std::array<uint8_t, 6>{0x01, 0, 0, 0, 0, 0}
                                      : std::array<uint8_t, 6>{0x5b, 0xff, 0xff, 0xff, 0xff, 0x0f};
    EXPECT_EQ(std::vector<uint8_t>(std::begin(inputs), std::end(inputs)),
              std::vector<uint8_t>(expected.begin(), expected.end()));
}

constexpr const char *kPutBack = "; the inputs it drove are back as they were, except 1 line that "
                                 "another process changed meanwhile: A0.0";
constexpr const char *kLeft = "; the inputs stay as its last step left them";

// 1.5 s is shorter than the 5 s between steps, so those patterns end after step 0. 600 s is far
// longer than the 30 s that the test waits, so in the signal cases the end can only be the
// signal's work. The last case has no --for at all.
const PatternEnding kPatternEndings[] = {
    {"For", {"--for", "1.5"}, 0, kPutBack},
    {"Sigint", {"--for", "600"}, SIGINT, kPutBack},
    {"Sigterm", {"--for", "600"}, SIGTERM, kPutBack},
    {"ForWithLeave", {"--for", "1.5", "--leave"}, 0, kLeft},
    {"SigintWithLeave", {"--leave"}, SIGINT, kLeft},
};

INSTANTIATE_TEST_SUITE_P(Pattern, OlvanectlPatternEnding, testing::ValuesIn(kPatternEndings),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(Olvanectl, PatternStopsCleanlyOnInterrupt) {
    // Has no --for, so it goes on until the signal below.
    Subprocess pattern(OLVANECTL_PATH, {"pattern", "0", "walk", "--rate", "1000"},
                       bench.directory());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Reads through the library, as a client would, until A0 is no longer at its resting 0xFF.
    // Sending the signal only after that shows that a running pattern handles it, not a program
    // still starting up.
    while (levels()[0] == 0xFF && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(levels()[0], 0xFF) << "the pattern never started";
    pattern.signal(SIGINT);
    auto result = pattern.waitFor(30s);
    ASSERT_TRUE(result) << "pattern ignored SIGINT";
    EXPECT_EQ(result->exitStatus, 0) << result->err;
    EXPECT_NE(result->out.find("pattern stopped after"), std::string::npos);
}

// Something done to the bench or its board by another olvanectl while a pattern runs, and the
// whole of what the pattern must then print as its error.
struct PatternInterruption {
    const char *name;
    std::vector<std::string> command; // run while the pattern goes on
    const char *message;
};

class OlvanectlPatternInterrupted : public Olvanectl,
                                    public testing::WithParamInterface<PatternInterruption> {};

// Whatever the pattern's rate: this one's next step would be 100 s away, so only its
// watch between steps can end it before the 30 s wait below runs out.
TEST_P(OlvanectlPatternInterrupted, EndsWithStatus1BetweenSlowSteps) {
    for (const char *rate : {"1000", "0.01"}) {
        Subprocess pattern(OLVANECTL_PATH, {"pattern", "0", "walk", "--rate", rate},
                           bench.directory());
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The first step comes at once whatever the rate, so at 0.01 Hz too this wait is short,
        // and the command below then falls into the 100 s gap before the second step.
        while (levels()[0] == 0xFF && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_NE(levels()[0], 0xFF) << "the pattern never started";
        ASSERT_EQ(run(GetParam().command).exitStatus, 0);
        auto result = pattern.waitFor(30s);
        ASSERT_TRUE(result) << "the pattern went on at rate " << rate;
        EXPECT_EQ(result->exitStatus, 1);
        EXPECT_EQ(result->err, GetParam().message);
        // Also puts the inputs back to 0xFF, which the next round needs: its wait takes any other
        // value on A0 as the sign that the new pattern has started.
        ASSERT_EQ(run({"reset"}).exitStatus, 0); // the board back, for the next rate
    }
}

const PatternInterruption kPatternInterruptions[] = {
    {"Unplugged",
     {"unplug", "0"},
     "olvanectl: the board in slot 0 was unplugged; pattern stopped\n"},
    {"BenchReset", {"reset"}, "olvanectl: the bench was reset; pattern stopped\n"},
};

INSTANTIATE_TEST_SUITE_P(Pattern, OlvanectlPatternInterrupted,
                         testing::ValuesIn(kPatternInterruptions),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(Olvanectl, RateCountsTheReadsOfTheBoard) {
    Subprocess rate(OLVANECTL_PATH, {"rate", "0", "--seconds", "0.5"}, bench.directory());
    int reads = 0;
    std::optional<ProcessResult> result;
    // A wait of 0 ms looks whether the process has ended without blocking and gives nothing while
    // it runs, so the board is read about once a millisecond for as long as rate is measuring.
    while (!(result = rate.waitFor(0ms))) {
        levels();
        ++reads;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(result->exitStatus, 0) << result->err;
    unsigned long long counted = 0;
    double perSecond = 0;
    double seconds = 0;
    // 3 is the number of values taken from the line. The words between them have to match as well,
    // or sscanf would stop early and return less.
    ASSERT_EQ(std::sscanf(result->out.c_str(),
                          "board 0: %lf DIO_ReadAll calls/s (%llu calls in %lf s)", &perSecond,
                          &counted, &seconds),
              3)
        << result->out;
    EXPECT_GT(counted, 0u);
    // Reads made before rate began to count, or after it stopped, are in reads but not in counted,
    // so the two need not be equal.
    EXPECT_LE(counted, static_cast<unsigned long long>(reads));
    EXPECT_GE(seconds, 0.5);
    // The printed rate is rounded, so it is allowed 1 % and 0.1 more. For 400 calls in 0.5 s the
    // rate is 800, and it may be off by 8.1.
    EXPECT_NEAR(perSecond, static_cast<double>(counted) / seconds, 0.01 * perSecond + 0.1);
    EXPECT_NE(result->out.find("gaps between reads (last "), std::string::npos) << result->out;
    EXPECT_NE(result->out.find("median"), std::string::npos);
    EXPECT_NE(result->out.find("99th percentile"), std::string::npos);
}

TEST_F(Olvanectl, RateOfAnUnreadBoardIsZero) {
    auto result = run({"rate", "0", "--seconds", "0.1"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("board 0: 0.0 DIO_ReadAll calls/s (0 calls in"), std::string::npos)
        << result.out;
    // A gap lies between two reads, so with none or one there is no median or percentile to give,
    // and rate says that instead.
    EXPECT_NE(result.out.find("fewer than two reads"), std::string::npos) << result.out;
}

TEST_F(Olvanectl, ResetRecreatesTheBenchAndClientsFollow) {
    ASSERT_EQ(run({"plug", "5"}).exitStatus, 0);
    // Leaves a latch at 1 for the reset to clear, and has this process use the bench before it is
    // recreated. The calls after the reset therefore show that a client already at work moves on
    // to the new bench.
    ASSERT_EQ(DIO_Write1(0, 0, 1), OLVANE_OK);
    ASSERT_EQ(GetDevices(), 0b10'0001u);
    auto result = run({"reset"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // Bits 0 and 5 were set before. The new bench holds the default board in slot 0 alone, so the
    // board plugged into slot 5 is gone.
    EXPECT_EQ(GetDevices(), 0b1u);
    EXPECT_EQ(bench.boards()[0].latches[0], 0);
}

TEST_F(Olvanectl, BenchOptionOverridesTheEnvironment) {
    BenchFixture other; // OLVANE_BENCH now names the other bench
    // Names the first fixture's bench, while OLVANE_BENCH, which both olvanectl and this process
    // see, names the second's.
    auto result = runOlvanectl({"--bench", bench.path(), "unplug", "0"}, bench.directory());
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(GetDevices(), 1u) << "the bench of OLVANE_BENCH is untouched";
    // The option is taken after the command too, and with an equals sign. Slot 0 of the named
    // bench was emptied above, so status 2 shows that the same bench was reached: on the other one
    // the unplug would have succeeded.
    result = runOlvanectl({"unplug", "--bench=" + bench.path(), "0"}, bench.directory());
    EXPECT_EQ(result.exitStatus, 2) << "already empty";
}

TEST_F(Olvanectl, HelpListsEveryCommand) {
    auto result = run({"--help"});
    ASSERT_EQ(result.exitStatus, 0);
    for (const char *command :
         {"status [--json]", "plug INDEX [--product-id ID] [--name NAME]",
          "plug INDEX --remote HOST[:PORT][/UNIT]", "unplug INDEX", "input INDEX LINE high|low",
          "input INDEX --port P BYTE",
          "pattern INDEX counter|walk|random [--rate HZ] [--for SECONDS] [--leave]",
          "rate INDEX [--seconds N]", "record INDEX [--for SECONDS] [--vcd FILE]",
          "reset [--force]", "--bench PATH", "-h, --help", "--version"}) {
        EXPECT_NE(result.out.find(command), std::string::npos) << command;
    }
}

// The "Exit status:" section of a --help: each status with its text, single-spaced.
std::map<int, std::string> exitStatusTable(const std::string &help) {
    std::map<int, std::string> table;
    // If the help has no such section, find gives npos, which min turns into the text's size. The
    // substring is then empty and so is the table, which the caller's check of its size reports,
    // where substr with npos would throw.
    std::istringstream lines(help.substr(std::min(help.find("\nExit status:\n"), help.size())));
    std::string line;
    std::getline(lines, line); // the blank line before
    std::getline(lines, line); // the title
    // Words that came before the first status would be gathered under -1 and make the table one
    // entry too large, so they would not go unnoticed.
    int status = -1;
    while (std::getline(lines, line) && !line.empty()) {
        std::istringstream words(line);
        // Two spaces and then a digit begin a new status. A line indented further goes on with the
        // text of the status before it.
        if (line.rfind("  ", 0) == 0 && std::isdigit(static_cast<unsigned char>(line[2])) != 0) {
            words >> status;
        }
        // Taking the text word by word drops the indentation and the line breaks, so a meaning
        // wrapped over two lines of the help reads as one sentence and can be searched for whole.
        for (std::string word; words >> word;) {
            table[status] += (table[status].empty() ? "" : " ") + word;
        }
    }
    return table;
}

TEST_F(Olvanectl, VersionIsShownWithoutTouchingTheBench) {
    // Comes before the digest is taken, so that anything a first look at the bench writes to the
    // file is not put down to olvanectl.
    bench.boards();
    const uint64_t before = bench.fileDigest();
    for (const auto &arguments :
         std::vector<std::vector<std::string>>{{"--version"}, {"status", "--version"}}) {
        // In the second case --version follows a command, and the output compared below leaves no
        // room for a status report: the command must not run.
        auto result = run(arguments);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, "olvanectl " MARROWGATE_VERSION "\n");
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(bench.fileDigest(), before);
}

struct LevelWord {
    const char *word;
    bool high;
};

const LevelWord kLevelWords[] = {{"HIGH", true}, {"High", true}, {"high", true}, {"1", true},
                                 {"LOW", false}, {"Low", false}, {"low", false}, {"0", false}};

// Every word that names a value is taken in any case, as the names of ports and lines are.
TEST_F(Olvanectl, WordsAreTakenInAnyCase) {
    for (const LevelWord &c : kLevelWords) {
        ASSERT_EQ(run({"input", "0", "a1.2", c.word}).exitStatus, 0) << c.word;
        EXPECT_EQ(levels()[3], c.high ? 0xFF : 0xFB) << c.word;
    }
    for (const char *kind : {"COUNTER", "Walk", "random"}) {
        EXPECT_EQ(run({"pattern", "0", kind, "--rate", "100", "--for", "0.05"}).exitStatus, 0)
            << kind;
    }
}

// The exit statuses with what each means, as scripts and the manual page rely on them.
TEST_F(Olvanectl, HelpShowsTheExitStatusTable) {
    auto result = run({"--help"});
    ASSERT_EQ(result.exitStatus, 0);
    const std::map<int, std::string> table = exitStatusTable(result.out);
    // Statuses 0, 1 and 2 and no other, so a status added to the help has to be added here too. It
    // also guards the lookups below, as at throws for a status that is not there.
    ASSERT_EQ(table.size(), 3u) << result.out;
    EXPECT_EQ(table.at(0), "done");
    for (const auto &[status, meaning] : std::vector<std::pair<int, const char *>>{
             {1, "the bench is unusable (the message says how to recreate it)"},
             {1, "reset left alone a file that is not a bench"},
             {1, "the board was unplugged during pattern or record"},
             {1, "the bench was reset during pattern or record"},
             {1, "a file cannot be written"},
             {2, "a wrong command, option, index, line or value"},
             {2, "a remote host that cannot be looked up"},
             {2, "an empty slot (a full one for plug; one holding a remote board for input, "
                 "pattern, rate, record and wire)"},
             {2, "a line that already has a wire, or one without a wire for unwire"}}) {
        EXPECT_NE(table.at(status).find(meaning), std::string::npos)
            << status << ": " << table.at(status);
    }
}

// -h is --help, and a command's own -h shows the same page of every command.
TEST_F(Olvanectl, EveryWayOfAskingForHelpShowsTheSamePage) {
    const std::string help = run({"--help"}).out;
    // Two of these leave out the INDEX their command needs, and one names a bench "x": asking for
    // help must win over a missing argument, and must not lead to a complaint about the bench.
    for (const auto &arguments : std::vector<std::vector<std::string>>{
             {"-h"}, {"plug", "-h"}, {"input", "0", "--help"}, {"--bench", "x", "record", "-h"}}) {
        auto result = run(arguments);
        EXPECT_EQ(result.exitStatus, 0) << arguments[0];
        EXPECT_EQ(result.out, help) << arguments[0];
        EXPECT_EQ(result.err, "") << arguments[0];
    }
}

// A command line that must be refused, and what the one line of error has to hold as a whole.
struct UsageCase {
    std::vector<std::string> arguments;
    // Our own checks' message, or the word that a message of CLI11's has to name.
    const char *messagePart;
};

// Whether text holds part as a whole: not as a piece of a longer word or number.
bool holdsWhole(const std::string &text, const std::string &part) {
    const auto isWordCharacter = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    };
    // Goes on from the next character after a find that did not count, as a later one may stand
    // alone: "extras, extra" holds "extra" at its second place. A part that ends with the newline
    // also fixes how the line ends.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        const std::size_t end = at + part.size();
        if ((at == 0 || !isWordCharacter(text[at - 1])) &&
            (end == text.size() || !isWordCharacter(text[end]))) {
            return true;
        }
    }
    return false;
}

class OlvanectlUsage : public Olvanectl, public testing::WithParamInterface<UsageCase> {};

// One line that names what is wrong, exit status 2, and the bench untouched.
TEST_P(OlvanectlUsage, FailsWithExitStatus2AndOneLineNamingTheFault) {
    const UsageCase &c = GetParam();
    bench.boards();
    const uint64_t before = bench.fileDigest();
    auto result = run(c.arguments);
    EXPECT_EQ(result.exitStatus, 2);
    // A search backwards from position 0 can match only there, so this asks that the line begin
    // with the program's name.
    EXPECT_EQ(result.err.rfind("olvanectl: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(holdsWhole(result.err, c.messagePart)) << result.err;
    EXPECT_EQ(result.out, "");
    // The faulty command must be refused before anything is written, so the digest of the file is
    // the same as before it.
    EXPECT_EQ(bench.fileDigest(), before) << "the bench changed";
}

const UsageCase kUsageCases[] = {
    {{}, "no command"},
    {{"frobnicate"}, "frobnicate"},
    {{"-1"}, "-1"},
    {{"status", "extra"}, "extra"},
    // One command a run: a second is a stray word, not a command run or dropped in silence.
    {{"plug", "1", "reset"}, "reset"},
    {{"unplug", "0", "status"}, "status"},
    {{"status", "--verbose"}, "--verbose"},
    {{"status", "--json=yes"}, "json"},
    {{"--bench"}, "--bench"},
    {{"--bench="}, "option --bench needs a path"},
    {{"plug"}, "INDEX"},
    // The word CLI11 could not place is named, not the index it then found missing.
    {{"plug", "-x"}, "-x"},
    {{"plug", "8"}, "bad index '8': expected 0 to 7\n"},
    // A dash and a digit is an argument, never an option: it reaches our own checks.
    {{"plug", "-3"}, "bad index '-3': expected 0 to 7\n"},
    {{"plug", "one"}, "bad index 'one'"},
    {{"plug", "0"}, "slot 0 already holds a board"},
    {{"plug", "1", "--product-id", "0x100000000"}, "bad product id '0x100000000'"},
    {{"plug", "1", "--product-id", "ten"}, "bad product id 'ten'"},
    {{"plug", "1", "--product-id", "-1"}, "bad product id '-1'"},
    {{"plug", "1", "--name", std::string(257, 'n')}, "bad name: 257 characters, at most 256\n"},
    {{"plug", "1", "--name"}, "--name"},
    {{"plug", "1", "--remote"}, "--remote"},
    {{"plug", "1", "--remote", "127.0.0.1", "--name", "x"}, "--name"},
    {{"plug", "1", "--product-id", "7", "--remote", "127.0.0.1"}, "--product-id"},
    {{"plug", "1", "--remote", ""},
     "bad remote address '': no host: expected HOST[:PORT][/UNIT]\n"},
    {{"plug", "1", "--remote", "::1"}, "bad remote address '::1'"},
    {{"plug", "1", "--remote", "127.0.0.1:0"}, "bad port '0'"},
    {{"plug", "1", "--remote", "127.0.0.1/248"}, "bad unit '248'"},
    {{"plug", "9", "--remote", "127.0.0.1"}, "bad index '9'"},
    {{"plug", "0", "--remote", "127.0.0.1"}, "slot 0 already holds a board"},
    // Looked up without the network: an interface that does not exist.
    {{"plug", "1", "--remote", "[fe80::1%nosuchif0]"},
     "cannot resolve the remote host 'fe80::1%nosuchif0'"},
    {{"unplug", "2"}, "slot 2 is empty"},
    {{"unplug", "9"}, "bad index '9'"},
    {{"unplug", "-3"}, "bad index '-3'"},
    {{"input", "0", "48", "high"}, "bad line '48': expected 0 to 47 or a name such as A1.2\n"},
    {{"input", "0", "-1", "high"}, "bad line '-1': expected 0 to 47 or a name such as A1.2\n"},
    {{"input", "-3", "1", "high"}, "bad index '-3'"},
    {{"input", "0", "3", "up"}, "bad level 'up'"},
    {{"input", "0", "3"}, "high|low"},
    {{"input", "1", "3", "high"}, "slot 1 is empty"},
    {{"input", "0", "--port", "D0", "1"}, "bad port 'D0'"},
    {{"input", "0", "--port", "6", "1"},
     "bad port '6': expected 0 to 5 or A0, B0, C0, A1, B1, C1\n"},
    {{"input", "0", "--port", "-1", "1"}, "bad port '-1'"},
    {{"input", "0", "--port", "A0", "256"}, "bad byte '256'"},
    {{"input", "0", "--port", "A0", "0x1ff"}, "bad byte '0x1ff'"},
    {{"input", "0", "--port", "A0", "-1"}, "bad byte '-1'"},
    {{"input", "0", "--port", "A0", "1", "high"}, "high"},
    {{"pattern", "0", "zigzag"}, "bad pattern 'zigzag'"},
    {{"pattern", "3", "walk"}, "slot 3 is empty"},
    {{"pattern", "0", "walk", "--rate", "0"}, "bad rate '0'"},
    {{"pattern", "0", "walk", "--rate", "fast"}, "bad rate 'fast'"},
    {{"pattern", "0", "walk", "--rate", "-5"}, "bad rate '-5'"},
    {{"pattern", "0", "walk", "--for", "-1"}, "bad duration '-1'"},
    {{"rate", "0", "--seconds", "abc"}, "bad duration 'abc'"},
    {{"rate", "6"}, "slot 6 is empty"},
    {{"rate", "-3"}, "bad index '-3'"},
    {{"reset", "now"}, "now"},
    {{"record"}, "INDEX"},
    {{"record", "8"}, "bad index '8'"},
    {{"record", "-3"}, "bad index '-3'"},
    {{"record", "0", "1"}, "1"},
    {{"record", "4"}, "slot 4 is empty"},
    {{"record", "0", "--for", "0"}, "bad duration '0'"},
    // Bounds in plain decimal, as the other programs give them.
    {{"record", "0", "--for", "31536001"},
     "bad duration '31536001': expected a number above 0, at most 31536000\n"},
    {{"pattern", "0", "walk", "--rate", "100001"},
     "bad rate '100001': expected a number above 0, at most 100000\n"},
    {{"record", "0", "--vcd"}, "--vcd"},
    {{"record", "0", "--vcd="}, "option --vcd of 'record' needs a file name"},
    {{"record", "0", "--rate", "5"}, "--rate"},
};

// The cases carry no names, so gtest numbers them by their place in the table. A case put in the
// middle changes the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(BadArguments, OlvanectlUsage, testing::ValuesIn(kUsageCases));

// Leaves a lock as a holder's death followed by an unlock without recovery leaves it: no
// one can take it again.
void makeUnrecoverable(pthread_mutex_t &mutex) {
    // The thread ends while it still holds the lock. It is joined first, so that the holder is
    // certainly gone when the lock is taken below.
    std::thread([&mutex] { EXPECT_EQ(pthread_mutex_lock(&mutex), 0); }).join();
    // EOWNERDEAD is what a robust mutex gives the next to lock it, who then holds it. Unlocking
    // without pthread_mutex_consistent in between is what makes it unusable for good; that call
    // here would repair it.
    ASSERT_EQ(pthread_mutex_lock(&mutex), EOWNERDEAD);
    ASSERT_EQ(pthread_mutex_unlock(&mutex), 0);
}

// One way for a bench to be unusable, with what olvanectl must say about it and whether reset may
// replace it.
struct BadBenchCase {
    const char *description;
    // Gets the fixture's good bench and damages it, or puts something else in the directory. The
    // path it returns need not be the fixture's own, as with the link and the directory.
    std::function<std::string(BenchFixture &)> spoil; // returns the path to use
    // Where true, the advice must also give the full reset command for this very path. These cases
    // all return the fixture's own path, since the test looks at the new bench through
    // OLVANE_BENCH afterwards.
    bool resetRecreates;
    std::string problemPart; // what is wrong
    const char *advicePart;  // how to recover
};

// The check mistakes std::ios::in, read in a lambda below, for a global set up at run time.
// NOLINTNEXTLINE(cppcoreguidelines-interfaces-global-init)
const BadBenchCase kBadBenchCases[] = {
    // Whatever its size, a file that does not begin with the magic may be anyone's data:
    // never advised away, and left alone by reset.
    {"WrongMagic",
     [](BenchFixture &b) {
         // Opened for reading as well as writing, as writing alone would empty the file. The file
         // keeps its full size, so what is reported is the wrong beginning and not a wrong size.
         std::fstream file(b.path(), std::ios::in | std::ios::out | std::ios::binary);
         file.write("NOTABENCH", 8);
         return b.path();
     },
     false,
     " is not a bench (" + std::to_string(sizeof(olvane::bench::Layout)) +
         " bytes that do not begin with a bench's magic)",
     "move it away"},
    {"NewerVersion",
     [](BenchFixture &b) {
         const uint32_t version = olvane::bench::kLayoutVersion + 1;
         std::fstream file(b.path(), std::ios::in | std::ios::out | std::ios::binary);
         // Overwrites the version field alone. The magic and the size stay right, so the version
         // is the one thing left to object to.
         file.seekp(offsetof(olvane::bench::Layout, header.layoutVersion));
         file.write(reinterpret_cast<const char *>(&version), sizeof version);
         return b.path();
     },
     true,
     "was made by a newer olvane (layout version " +
         std::to_string(olvane::bench::kLayoutVersion + 1) + "; this olvane has " +
         std::to_string(olvane::bench::kLayoutVersion) + ")",
     "reset' to replace it by a new bench"},
    {"UnknownOlderVersion",
     [](BenchFixture &b) {
         // Version 1 in the header, but not the size of a version 1 bench: not one to upgrade.
         const uint32_t version = 1;
         std::fstream file(b.path(), std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(offsetof(olvane::bench::Layout, header.layoutVersion));
         file.write(reinterpret_cast<const char *>(&version), sizeof version);
         return b.path();
     },
     true,
     "has another layout (layout version 1 instead of " +
         std::to_string(olvane::bench::kLayoutVersion) + ")",
     "reset' to recreate it"},
    {"MadeByAnotherArchitecture",
     [](BenchFixture &b) {
         // The array has the size of the whole field, and the rest of it is zeros, so nothing of
         // the real architecture's name stays behind "sparc64".
         const char other[olvane::bench::kArchitectureNameSize] = "sparc64";
         std::fstream file(b.path(), std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(offsetof(olvane::bench::Layout, header.architecture));
         file.write(other, sizeof other);
         return b.path();
     },
     true,
     "was made by a process of another architecture (made by sparc64; this process is " +
         std::string(olvane::bench::thisArchitecture()) + ") and is left alone",
     "use the library and olvanectl of the bench's architecture with it, or run"},
    {"Truncated",
     [](BenchFixture &b) {
         // The first 100 bytes stay, and with them the magic the file begins with. It can still be
         // told for a bench, so reset may recreate it, unlike the file with the wrong magic.
         EXPECT_EQ(truncate(b.path().c_str(), 100), 0);
         return b.path();
     },
     true, "has the wrong size (100 bytes instead of", "reset' to recreate it"},
    {"Grown",
     [](BenchFixture &b) {
         // One byte too many: the size has to match exactly, not just be large enough.
         EXPECT_EQ(truncate(b.path().c_str(), sizeof(olvane::bench::Layout) + 1), 0);
         return b.path();
     },
     true, "has the wrong size", "reset' to recreate it"},
    {"OpenToOthers",
     [](BenchFixture &b) {
         EXPECT_EQ(chmod(b.path().c_str(), 0666), 0);
         return b.path();
     },
     true, "is open to other users (mode 0666)", "reset' to recreate it"},
    {"SymbolicLink",
     [](BenchFixture &b) {
         // Points at a bench with nothing wrong with it, so it can only be the link itself that is
         // refused.
         std::string link = b.directory() + "/link";
         EXPECT_EQ(symlink(b.path().c_str(), link.c_str()), 0);
         return link;
     },
     false, "is a symbolic link and is not trusted", "remove it (rm "},
    {"Directory",
     [](BenchFixture &b) {
         std::string directory = b.directory() + "/directory";
         EXPECT_EQ(mkdir(directory.c_str(), 0700), 0);
         return directory;
     },
     false, "is not a regular file", "remove it (rm "},
    {"OwnerInHeaderIsAnotherUser",
     [](BenchFixture &b) {
         // Never equal to this user's own id, whoever runs the tests. The file itself still
         // belongs to this user, so it may be recreated, unlike in the AnotherUsers case below.
         const uint32_t owner = geteuid() + 1;
         std::fstream file(b.path(), std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(offsetof(olvane::bench::Layout, header.ownerUid));
         file.write(reinterpret_cast<const char *>(&owner), sizeof owner);
         return b.path();
     },
     true, "belongs to another user (header names uid", "reset' to recreate it"},
    {"AnotherUsers",
     [](BenchFixture &b) {
         // Only root can give a file away. Any other user takes a file that is root's already; its
         // owner is reported, not that it is no bench.
         if (geteuid() != 0) {
             return std::string("/etc/passwd");
         }
         EXPECT_EQ(chown(b.path().c_str(), 65534, 65534), 0);
         return b.path();
     },
     false, "belongs to another user", "have its owner or root remove it"},
    {"Version1WithUnrecoverableLock",
     [](BenchFixture &b) {
         // A version 1 bench is upgraded under its own lock; this one's cannot be taken.
         EXPECT_EQ(unlink(b.path().c_str()), 0);
         OldBench old(b.path(), 2);
         old.makeLockUnrecoverable();
         return b.path();
     },
     true,
     "has an older layout and cannot be upgraded: the old bench's lock could not be recovered",
     "reset' to start a new bench (its boards are lost)"},
    {"UnrecoverableLock",
     [](BenchFixture &b) {
         auto opened = olvane::bench::openBench(b.location(), false);
         EXPECT_TRUE(opened);
         // EXPECT reports a failure but goes on, and ASSERT cannot be used in a function that
         // returns a value, so the bench is looked at only if it was opened.
         if (opened) {
             makeUnrecoverable(olvane::bench::benchMutex(opened->mapping.layout().header));
         }
         return b.path();
     },
     true, "the lock of the bench", "cannot be recovered; run '"},
};

class OlvanectlBadBench : public Olvanectl, public testing::WithParamInterface<BadBenchCase> {};

// A bad bench: every command exits with status 1 and says how to get a good one; reset
// recreates one of ours, the advice naming the bench it was given, and refuses anyone
// else's and what is not a bench.
TEST_P(OlvanectlBadBench, ExplainsHowToRecoverAndResetOnlyRecreatesOurOwn) {
    const BadBenchCase &c = GetParam();
    bench.boards();
    const std::string path = c.spoil(bench);
    for (const auto &arguments : std::vector<std::vector<std::string>>{
             {"status"}, {"plug", "1"}, {"input", "0", "1", "high"}, {"rate", "0"}}) {
        // The path is given in full because it may differ from the one in OLVANE_BENCH, which
        // still names the fixture's own.
        std::vector<std::string> withBench{"--bench", path};
        withBench.insert(withBench.end(), arguments.begin(), arguments.end());
        auto result = run(withBench);
        EXPECT_EQ(result.exitStatus, 1) << arguments[0];
        EXPECT_NE(result.err.find(c.problemPart), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.advicePart), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        if (c.resetRecreates) {
            EXPECT_NE(result.err.find("run 'olvanectl --bench " + path + " reset'"),
                      std::string::npos)
                << result.err;
        }
    }
    auto reset = run({"--bench", path, "reset"});
    if (c.resetRecreates) {
        EXPECT_EQ(reset.exitStatus, 0) << reset.err;
        EXPECT_EQ(run({"--bench", path, "status"}).exitStatus, 0);
        // This process, too, finds the new bench usable, with the default board in slot 0 alone.
        EXPECT_EQ(GetDevices(), 1u);
    } else {
        EXPECT_EQ(reset.exitStatus, 1);
        EXPECT_NE(reset.err.find(c.advicePart), std::string::npos) << reset.err;
        struct stat status {};
        // Looks at the name itself and does not follow it, so for the symbolic link this asks
        // whether the link is still there, not the bench it points to.
        ASSERT_EQ(lstat(path.c_str(), &status), 0) << "reset removed what was not ours";
    }
}

INSTANTIATE_TEST_SUITE_P(Spoilt, OlvanectlBadBench, testing::ValuesIn(kBadBenchCases),
                         [](const testing::TestParamInfo<BadBenchCase> &param) {
                             return param.param.description;
                         });

struct NoBenchCase {
    const char *description;
    // Returns a path where no bench can be opened or created.
    std::function<std::string(const BenchFixture &)> place;
    // The whole message, for a path.
    std::function<std::string(const std::string &)> message;
};

// A regular file "file" in the fixture's directory, and a bench path below it (after
// between).
std::function<std::string(const BenchFixture &)> underARegularFile(const std::string &between) {
    // Keeps a copy of between, as it is called long after this function has returned. An empty one
    // gives file/bench, and "/more" gives file/more/bench, where the regular file stands two
    // levels above the bench.
    return [between](const BenchFixture &b) {
        std::ofstream(b.directory() + "/file") << "not a directory";
        return b.directory() + "/file" + between + "/bench";
    };
}

// The message for a bench path whose part before tail is a regular file.
std::function<std::string(const std::string &)> inTheWay(const std::string &tail) {
    return [tail](const std::string &path) {
        // Cuts tail off the end of the path: DIR/file/more/bench without /more/bench is DIR/file.
        // So tail has to be what the path was built with, between followed by /bench, or the
        // message would name the wrong file.
        const std::string file = path.substr(0, path.size() - tail.size());
        return "olvanectl: the bench " + path + " cannot be opened (Not a directory): " + file +
               " is in the way, as it is not a directory; move " + file +
               " away or put the bench elsewhere\n";
    };
}

const NoBenchCase kNoBenchCases[] = {
    {"DirectoryMissing", [](const BenchFixture &b) { return b.directory() + "/missing/bench"; },
     [](const std::string &path) {
         return "olvanectl: the bench " + path +
                " cannot be created (No such file or directory); check that its directory "
                "exists and is writable\n";
     }},
    // Recreating it would fail the same way: what is in the way is named instead.
    {"UnderARegularFile", underARegularFile(""), inTheWay("/bench")},
    {"UnderARegularFileFurtherUp", underARegularFile("/more"), inTheWay("/more/bench")},
};

class OlvanectlNoBench : public Olvanectl, public testing::WithParamInterface<NoBenchCase> {};

// Where no bench can be, every command, reset too, exits with status 1, says why and
// what to check, and leaves nothing there.
TEST_P(OlvanectlNoBench, EveryCommandSaysWhyAndLeavesNothing) {
    const NoBenchCase &c = GetParam();
    const std::string path = c.place(bench);
    for (const auto &arguments : std::vector<std::vector<std::string>>{
             {"status"}, {"plug", "1"}, {"input", "0", "1", "high"}, {"rate", "0"}, {"reset"}}) {
        std::vector<std::string> withBench{"--bench", path};
        withBench.insert(withBench.end(), arguments.begin(), arguments.end());
        auto result = run(withBench);
        EXPECT_EQ(result.exitStatus, 1) << arguments[0];
        // The whole message is compared, so the commands must all word it alike, and reset must
        // not offer itself as the way out.
        EXPECT_EQ(result.err, c.message(path)) << arguments[0];
        EXPECT_EQ(result.out, "");
    }
    struct stat status {};
    // lstat fails when the name is missing and also when a regular file stands where a directory
    // should be, so this one check serves all the cases.
    EXPECT_NE(lstat(path.c_str(), &status), 0) << "something was left at " << path;
}

INSTANTIATE_TEST_SUITE_P(Unusable, OlvanectlNoBench, testing::ValuesIn(kNoBenchCases),
                         [](const testing::TestParamInfo<NoBenchCase> &param) {
                             return param.param.description;
                         });

} // namespace
