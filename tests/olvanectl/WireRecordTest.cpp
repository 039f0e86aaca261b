// SPDX-License-Identifier: MIT
// A wired edge in olvanectl record's VCD, as sigrok-cli reads the file: at FROM's time plus
// the delay, to the microsecond, and bouncing as it was made, for delays of 0, 4 ms and 1 s,
// bounces of 1 and 5, and a new edge that cuts a bounce short. The wire joins two lines of
// one board, so that one recording holds both ends; the times TO must show are worked out
// from FROM's as sigrok-cli reads them.
#include "VcdReading.h"
#include "WireFixture.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

using Changes = std::vector<std::pair<uint64_t, bool>>; // (time in us, value)

struct Recorded {
    const char *name;
    const char *delay;
    uint64_t delayUs;
    uint32_t bounces;
    uint64_t bounceTimeUs;
    // When the test changes FROM, in ms from the start of the recording.
    std::vector<int> edgesMs;
    int lengthMs;
    bool cutShort = false; // the second edge comes within the first one's bounce
};

// What TO shows, from FROM's changes: each reaches TO the delay later, then returns to the old
// level and comes again `bounces` times, 2 x bounces + 1 changes spread evenly over the bounce
// time (whole microseconds), until the next change of FROM arrives.
Changes expectedAtTo(const Changes &from, bool initial, const Recorded &c) {
    Changes steps;
    bool shown = initial;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const uint64_t arrivalUs = from[i].first + c.delayUs;
        const uint64_t nextArrivalUs =
            i + 1 < from.size() ? from[i + 1].first + c.delayUs : UINT64_MAX;
        const bool old = shown;
        for (uint64_t k = 0; k <= 2 * c.bounces; ++k) {
            const uint64_t atUs =
                arrivalUs + (c.bounces == 0 ? 0 : k * c.bounceTimeUs / (2 * c.bounces));
            if (atUs >= nextArrivalUs) {
                break; // the next edge cuts the bounce short
            }
            const bool value = k % 2 == 0 ? from[i].second : old;
            if (value != shown) {
                steps.emplace_back(atUs, value);
                shown = value;
            }
        }
    }
    return steps;
}

Changes changesOf(const VcdTrace &trace, const std::string &wire) {
    const auto found = trace.values.find(wire);
    if (found == trace.values.end() || found->second.empty()) {
        return {};
    }
    return {found->second.begin() + 1, found->second.end()};
}

class WireRecorded : public WireBench, public testing::WithParamInterface<Recorded> {};

TEST_P(WireRecorded, ShowsTheEdgeAtFromsTimePlusTheDelayWithItsBounce) {
    const Recorded &c = GetParam();
    std::vector<std::string> words{"wire", "0:A0.0", "0:B0.5", "--delay", c.delay};
    if (c.bounces != 0) {
        words.insert(words.end(), {"--bounce", std::to_string(c.bounces), "--bounce-time",
                                   std::to_string(static_cast<double>(c.bounceTimeUs) / 1e6)});
    }
    expectRun(olvanectl(words));
    // FROM low, and TO with it before the recording starts.
    driveA0(0x00);
    sleepUntilNs(lastChangeNs(0) + (c.delayUs + c.bounceTimeUs) * 1000 + 20'000'000);
    bench.boards();
    const std::string vcd = bench.directory() + "/wired.vcd";
    Subprocess recording(OLVANECTL_PATH,
                         {"record", "0", "--vcd", vcd, "--for",
                          std::to_string(static_cast<double>(c.lengthMs) / 1000)},
                         bench.directory());
    const auto startedAt = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(100ms); // the recording has begun
    bool high = false;
    for (const int atMs : c.edgesMs) {
        std::this_thread::sleep_until(startedAt + std::chrono::milliseconds(atMs));
        high = !high;
        ASSERT_EQ(DIO_Write1(0, 0, high ? 1 : 0), OLVANE_OK);
    }
    // Nothing takes the lock from here on but the recording itself.
    const auto ended = recording.waitFor(std::chrono::milliseconds(c.lengthMs) + 20s);
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->exitStatus, 0) << ended->err;

    const ProcessResult read = [&] {
        Subprocess sigrok(SIGROK_CLI_PATH, {"-I", "vcd", "-i", vcd, "-O", "vcd"},
                          bench.directory());
        auto result = sigrok.waitFor(60s);
        return result ? *result : ProcessResult{};
    }();
    ASSERT_EQ(read.exitStatus, 0) << read.err;
    const VcdTrace trace = readVcd(read.out);
    ASSERT_EQ(trace.error, "") << read.out;
    EXPECT_EQ(trace.timescale, "1 us");
    const Changes from = changesOf(trace, "A0_0");
    ASSERT_EQ(from.size(), c.edgesMs.size()) << "FROM changed once per write";
    const Changes to = changesOf(trace, "B0_5");
    EXPECT_EQ(to, expectedAtTo(from, false, c));
    if (c.cutShort) {
        EXPECT_LT(from[1].first + c.delayUs, from[0].first + c.delayUs + c.bounceTimeUs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Wire, WireRecorded,
    testing::Values(Recorded{"NoDelay", "0", 0, 0, 0, {150, 250, 300}, 400},
                    Recorded{"FourMilliseconds", "0.004", 4'000, 0, 0, {150, 250, 300}, 400},
                    Recorded{"OneSecond", "1", 1'000'000, 0, 0, {150, 300}, 1500},
                    Recorded{"BounceOnce", "0.002", 2'000, 1, 3'000, {150, 250}, 400},
                    Recorded{"BounceFiveTimes", "0", 0, 5, 10'000, {150, 250}, 400},
                    Recorded{
                        "NewEdgeInsideABounce", "0.001", 1'000, 5, 100'000, {150, 200}, 450, true}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
