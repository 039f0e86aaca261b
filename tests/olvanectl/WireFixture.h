// SPDX-License-Identifier: MIT
// A bench of the test's own with a second board, olvanectl and marrowgate-dio run on it as
// real processes, and the bench's change logs as they lie in it: what the wire tests drive
// and look at.
#pragma once

#include "BenchFixture.h"
#include "ChangeLog.h"
#include "Subprocess.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class WireBench : public testing::Test {
public:
    WireBench() {
        bench.boards();
        bench.plug(1, olvane::bench::kDefaultProductId, "one");
    }

    ProcessResult olvanectl(const std::vector<std::string> &arguments) {
        return runOlvanectl(arguments, bench.directory());
    }

    ProcessResult dio(const std::vector<std::string> &arguments) {
        Subprocess process(MARROWGATE_DIO_PATH, arguments, bench.directory());
        auto result = process.waitFor(std::chrono::seconds(60));
        if (!result) {
            throw std::runtime_error("marrowgate-dio did not finish");
        }
        return *result;
    }

    // What marrowgate-dio get reads on a line of a board, in its own process: 0 or 1.
    int line(int slot, const std::string &name) {
        const ProcessResult got = dio({"-d", std::to_string(slot), "get", name});
        EXPECT_EQ(got.exitStatus, 0) << got.err;
        const std::size_t equals = got.out.find('=');
        return equals == std::string::npos ? -1 : got.out[equals + 1] - '0';
    }

    void expectRun(const ProcessResult &result) {
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    }

    // Every change of a slot's log, read without the lock (which would apply due changes).
    std::vector<olvane::bench::Change> changes(std::size_t slot) {
        auto opened = olvane::bench::openBench(bench.location(), false);
        EXPECT_TRUE(opened) << opened.error().detail;
        std::vector<olvane::bench::Change> all;
        if (opened) {
            olvane::bench::ChangeReader reader(opened->mapping.layout().changeLogs[slot], 0);
            EXPECT_EQ(reader.readNew(all), 0u);
        }
        return all;
    }

    uint64_t lastChangeNs(std::size_t slot) {
        const auto all = changes(slot);
        return all.empty() ? 0 : all.back().timeNs;
    }

    static int levelIn(const olvane::bench::Change &change, std::size_t line) {
        return (change.snapshot.levels[line / 8] >> (line % 8)) & 1;
    }

    // Configures board 0: port A0 an output with the latch given, the others inputs.
    static void driveA0(uint8_t latch, bool tristate = false) {
        const uint16_t mask = 0b1;
        const uint8_t latches[6] = {latch, 0, 0, 0, 0, 0};
        ASSERT_EQ(DIO_Configure(0, tristate ? 1 : 0, &mask, latches), OLVANE_OK);
    }

    static void sleepUntilNs(uint64_t ns) {
        while (olvane::bench::monotonicNs() < ns) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    BenchFixture bench;
};
