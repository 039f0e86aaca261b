// SPDX-License-Identifier: MIT
// olvanectl record as a user runs it, against the bench's own log: a known sequence of
// input changes and configurations, driven through olvanectl and the library, comes out
// as text lines and as a VCD whose every wire has the values of the log at its times;
// the field's own tools (sigrok-cli, GTKWave's vcd2fst) read the file; however the
// recording ends (time limit, SIGINT, unplugged board) the file is whole; and changes the
// recording fell behind on are counted.
#include "BenchFixture.h"
#include "ChangeLog.h"
#include "Subprocess.h"
#include "VcdReading.h"

#include <OLVANE.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using olvane::bench::BoardSnapshot;
using olvane::bench::Change;

std::string readFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The 55 wires in their order, as olvanectl names them.
std::vector<std::string> wireNames() {
    std::vector<std::string> names;
    for (const char *port : {"A0", "B0", "C0", "A1", "B1", "C1"}) {
        for (int bit = 0; bit < 8; ++bit) {
            names.push_back(std::string(port) + "_" + std::to_string(bit));
        }
    }
    for (const char *port : {"A0", "B0", "C0", "A1", "B1", "C1"}) {
        names.push_back(std::string(port) + "_out");
    }
    names.push_back("tristate");
    return names;
}

std::vector<bool> wireValues(const BoardSnapshot &snapshot) {
    std::vector<bool> values;
    for (std::size_t line = 0; line < 48; ++line) {
        values.push_back(((snapshot.levels[line / 8] >> (line % 8)) & 1) != 0);
    }
    for (std::size_t port = 0; port < 6; ++port) {
        values.push_back(((snapshot.directionMask >> port) & 1) != 0);
    }
    values.push_back(snapshot.tristate);
    return values;
}

// How many changes of a wire's value the trace holds after the initial values.
std::size_t valueChanges(const VcdTrace &trace) {
    std::size_t changes = 0;
    for (const auto &[name, values] : trace.values) {
        changes += values.size() - 1;
    }
    return changes;
}

// Runs a program to its end and returns its exit status and output.
ProcessResult runTool(const std::string &program, const std::vector<std::string> &arguments,
                      const std::string &directory) {
    Subprocess process(program, arguments, directory);
    auto result = process.waitFor(60s);
    if (!result) {
        throw std::runtime_error(program + " did not finish");
    }
    return *result;
}

class Record : public testing::Test {
protected:
    Record() { bench.boards(); }

    ProcessResult run(const std::vector<std::string> &arguments) {
        return runOlvanectl(arguments, bench.directory());
    }

    // Starts olvanectl record and waits until it has begun: its signal handlers are in
    // place (it installs them just before it looks at the board) and, with a VCD, the
    // file holds the initial values.
    std::unique_ptr<Subprocess> startRecording(const std::vector<std::string> &arguments,
                                               const std::string &vcd = "") {
        auto process = std::make_unique<Subprocess>(OLVANECTL_PATH, arguments, bench.directory());
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            const bool handling = catchesSigint(process->pid());
            const std::string written = vcd.empty() ? "" : readFile(vcd);
            if (handling && (vcd.empty() || written.find("$dumpvars") != std::string::npos)) {
                std::this_thread::sleep_for(50ms); // from the handlers to the first look
                return process;
            }
            std::this_thread::sleep_for(2ms);
        }
        ADD_FAILURE() << "the recording did not start";
        return process;
    }

    static bool catchesSigint(pid_t pid) {
        std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) == 0) {
                return (std::stoull(line.substr(7), nullptr, 16) & (1u << (SIGINT - 1))) != 0;
            }
        }
        return false;
    }

    // Every change in the log of slot 0 so far.
    std::vector<Change> loggedChanges() {
        auto opened = olvane::bench::openBench(bench.location(), false);
        EXPECT_TRUE(opened) << opened.error().detail;
        std::vector<Change> changes;
        if (opened) {
            olvane::bench::ChangeReader reader(opened->mapping.layout().changeLogs[0], 0);
            EXPECT_EQ(reader.readNew(changes), 0u);
        }
        return changes;
    }

    // The file is one that GTKWave's converter and sigrok-cli both read.
    void expectToolsReadIt(const std::string &vcd) {
        auto fst = runTool(VCD2FST_PATH, {vcd, vcd + ".fst"}, bench.directory());
        EXPECT_EQ(fst.exitStatus, 0) << fst.out << fst.err;
        auto csv = runTool(SIGROK_CLI_PATH, {"-I", "vcd:downsample=1000", "-i", vcd, "-O", "csv"},
                           bench.directory());
        EXPECT_EQ(csv.exitStatus, 0) << csv.err;
        EXPECT_NE(csv.out.find("; Channels (55/55): A0_0, A0_1,"), std::string::npos) << csv.out;
    }

    BenchFixture bench;
};

// The board's state after each step of the sequence below, worked out by hand.
BoardSnapshot defaultBoard() {
    BoardSnapshot s;
    std::fill(std::begin(s.levels), std::end(s.levels), uint8_t{0xFF});
    s.present = true;
    return s;
}

TEST_F(Record, KnownSequenceGivesTheLoggedValuesAtTheLoggedTimesAsTextAndVcd) {
    const std::string vcd = bench.directory() + "/trace.vcd";
    auto text = startRecording({"record", "0"});
    auto recording = startRecording({"record", "0", "--vcd", vcd}, vcd);

    std::vector<BoardSnapshot> expected;
    BoardSnapshot s = defaultBoard();
    auto step = [&](const std::function<void()> &drive, const std::function<void()> &expect) {
        drive();
        expect();
        expected.push_back(s);
        std::this_thread::sleep_for(30ms);
    };
    const uint8_t latches[6] = {0x5A, 0x0F, 0, 0, 0, 0};
    step(
        [&] {
            ASSERT_EQ(run({"input", "0", "A1.2", "low"}).exitStatus, 0);
        },
        [&] { s.levels[3] = 0xFB; });
    step(
        [&] {
            const uint16_t mask = 0b11;
            ASSERT_EQ(DIO_Configure(0, 0, &mask, latches), OLVANE_OK);
        },
        [&] {
            s.directionMask = 0b11;
            s.levels[0] = 0x5A;
            s.levels[1] = 0x0F;
        });
    step([&] { ASSERT_EQ(DIO_Write1(0, 0, 1), OLVANE_OK); }, [&] { s.levels[0] = 0x5B; });
    step(
        [&] {
            ASSERT_EQ(run({"input", "0", "--port", "C1", "0x81"}).exitStatus, 0);
        },
        [&] { s.levels[5] = 0x81; });
    step(
        [&] {
            const uint16_t mask = 0b11;
            ASSERT_EQ(DIO_Configure(0, 1, &mask, latches), OLVANE_OK);
        },
        [&] {
            s.tristate = true;
            s.levels[0] = 0xFF; // the outputs let go: the lines float to their inputs
            s.levels[1] = 0xFF;
        });
    step(
        [&] {
            const uint16_t mask = 0;
            ASSERT_EQ(DIO_Configure(0, 0, &mask, latches), OLVANE_OK);
        },
        [&] {
            s.tristate = false;
            s.directionMask = 0;
        });
    recording->signal(SIGINT);
    text->signal(SIGINT);
    auto ended = recording->waitFor(20s);
    auto textEnded = text->waitFor(20s);
    ASSERT_TRUE(ended && textEnded);
    EXPECT_EQ(ended->exitStatus, 0) << ended->err;
    EXPECT_EQ(textEnded->exitStatus, 0) << textEnded->err;
    // Six changes of the board, each one call or command, moved 29 wires in all.
    EXPECT_NE(ended->out.find("recorded 6 changes of board 0, as 29 wire changes in " + vcd),
              std::string::npos)
        << ended->out;

    // The log holds each step, as worked out.
    const std::vector<Change> log = loggedChanges();
    ASSERT_EQ(log.size(), expected.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_TRUE(log[i].snapshot == expected[i]) << "logged change " << i;
    }

    // Every wire of the VCD: the initial value, then exactly the changes of the log, each
    // at the log's time (measured from the first change: the start is the recorder's own).
    const VcdTrace trace = readVcd(readFile(vcd));
    ASSERT_EQ(trace.error, "");
    EXPECT_EQ(trace.timescale, "1 us");
    ASSERT_EQ(trace.wires, wireNames());
    // The first change (A1.2 low) is the anchor; both it and every later time are whole
    // microseconds cut from nanoseconds, so each differs from the log by less than 1 us.
    ASSERT_EQ(trace.values.at("A1_2").size(), 2u);
    const uint64_t anchorUs = trace.values.at("A1_2")[1].first;
    for (std::size_t wire = 0; wire < trace.wires.size(); ++wire) {
        const std::string &name = trace.wires[wire];
        std::vector<std::pair<int64_t, bool>> want{{-1, wireValues(defaultBoard())[wire]}};
        for (std::size_t i = 0; i < log.size(); ++i) {
            const bool value = wireValues(log[i].snapshot)[wire];
            if (value != want.back().second) {
                want.emplace_back(static_cast<int64_t>(i), value);
            }
        }
        const auto &got = trace.values.at(name);
        ASSERT_EQ(got.size(), want.size()) << name;
        EXPECT_EQ(got[0].first, 0u) << name << ": initial value at time 0";
        for (std::size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(got[k].second, want[k].second) << name << " value " << k;
            if (k == 0) {
                continue;
            }
            const Change &change = log[static_cast<std::size_t>(want[k].first)];
            const auto expectedUs = static_cast<double>(anchorUs) +
                                    static_cast<double>(change.timeNs - log[0].timeNs) / 1000.0;
            EXPECT_NEAR(static_cast<double>(got[k].first), expectedUs, 1.0)
                << name << " at change " << want[k].first;
        }
    }
    EXPECT_GE(trace.lastTime, anchorUs + (log.back().timeNs - log[0].timeNs) / 1000);

    // The text: each change's lines, directions and tristate first, at the log's times.
    std::vector<std::string> wantLines;
    for (const char *line :
         {// 0xFF to 0x5A on A0, 0xFF to 0x0F on B0
          "A1.2 low",    "A0 output", "B0 output", "A0.0 low",  "A0.2 low",    "A0.5 low",
          "A0.7 low",    "B0.4 low",  "B0.5 low",  "B0.6 low",  "B0.7 low",    "A0.0 high",
          "C1.1 low",    "C1.2 low",  "C1.3 low",  "C1.4 low",  "C1.5 low",    "C1.6 low",
          "tristate on", "A0.2 high", "A0.5 high", "A0.7 high", "B0.4 high",   "B0.5 high",
          "B0.6 high",   "B0.7 high", "A0 input",  "B0 input",  "tristate off"}) {
        wantLines.push_back(line);
    }
    std::istringstream lines(textEnded->out);
    std::vector<std::string> gotLines;
    std::vector<double> gotTimes;
    std::string time, what, state;
    while (lines >> time >> what >> state) {
        gotLines.push_back(what + " " + state);
        gotTimes.push_back(std::stod(time));
        EXPECT_EQ(time.size() - time.find('.'), 7u) << "seconds with microseconds: " << time;
    }
    EXPECT_EQ(gotLines, wantLines);
    // Lines 0, 1, 11, 12, 18 and 26 are the first of changes 0 to 5.
    const std::size_t firstLineOfChange[] = {0, 1, 11, 12, 18, 26};
    for (std::size_t i = 1; i < log.size() && gotTimes.size() == wantLines.size(); ++i) {
        EXPECT_NEAR(gotTimes[firstLineOfChange[i]] - gotTimes[0],
                    static_cast<double>(log[i].timeNs - log[0].timeNs) / 1e9, 2e-6)
            << "change " << i;
    }

    // The field's tools read it, with the values of each step in the middle of its span.
    expectToolsReadIt(vcd);
    auto csv = runTool(SIGROK_CLI_PATH, {"-I", "vcd:downsample=1000", "-i", vcd, "-O", "csv"},
                       bench.directory());
    std::vector<std::string> rows;
    std::istringstream csvLines(csv.out);
    std::string row;
    while (std::getline(csvLines, row)) {
        if (!row.empty() && (row[0] == '0' || row[0] == '1')) {
            rows.push_back(row);
        }
    }
    for (std::size_t i = 0; i < log.size(); ++i) {
        const uint64_t atMs = (anchorUs + (log[i].timeNs - log[0].timeNs) / 1000) / 1000 + 12;
        ASSERT_LT(atMs, rows.size());
        std::string want;
        for (bool value : wireValues(log[i].snapshot)) {
            want += want.empty() ? "" : ",";
            want += value ? "1" : "0";
        }
        EXPECT_EQ(rows[atMs], want) << "sigrok-cli at " << atMs << " ms, after change " << i;
    }
}

struct Ending {
    const char *name;
    std::vector<std::string> extraArguments;
    int signal; // 0: let the time limit end it
};

class RecordEnding : public Record, public testing::WithParamInterface<Ending> {};

TEST_P(RecordEnding, LeavesAWholeFileThatTheToolsRead) {
    const Ending &c = GetParam();
    const std::string vcd = bench.directory() + "/trace.vcd";
    std::vector<std::string> arguments{"record", "0", "--vcd", vcd};
    arguments.insert(arguments.end(), c.extraArguments.begin(), c.extraArguments.end());
    auto recording = startRecording(arguments, vcd);
    ASSERT_EQ(run({"input", "0", "5", "low"}).exitStatus, 0);
    std::this_thread::sleep_for(20ms);
    if (c.signal != 0) {
        recording->signal(c.signal);
    }
    auto ended = recording->waitFor(30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitStatus, 0) << ended->err;
    EXPECT_NE(ended->out.find("recorded 1 change of board 0, as 1 wire change in " + vcd + ", in "),
              std::string::npos)
        << ended->out;
    const std::string written = readFile(vcd);
    const VcdTrace trace = readVcd(written);
    ASSERT_EQ(trace.error, "");
    ASSERT_EQ(trace.values.at("A0_5").size(), 2u) << "the initial high, then the low";
    EXPECT_FALSE(trace.values.at("A0_5")[1].second);
    EXPECT_GT(trace.lastTime, trace.values.at("A0_5")[1].first) << "the file ends at the end";
    if (c.signal == 0) {
        EXPECT_EQ(written.substr(written.size() - 10), "\n#2000000\n") << "ends at 2 s exactly";
    }
    expectToolsReadIt(vcd);
}

const Ending kEndings[] = {
    {"TimeLimit", {"--for", "2"}, 0},
    {"Sigint", {}, SIGINT},
    {"Sigterm", {"--for", "600"}, SIGTERM},
};

INSTANTIATE_TEST_SUITE_P(Stops, RecordEnding, testing::ValuesIn(kEndings),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(Record, UnpluggedBoardEndsTheRecordingWithAWholeFileAndStatus1) {
    const std::string vcd = bench.directory() + "/trace.vcd";
    auto recording = startRecording({"record", "0", "--vcd", vcd}, vcd);
    ASSERT_EQ(run({"input", "0", "C1.7", "low"}).exitStatus, 0);
    ASSERT_EQ(run({"unplug", "0"}).exitStatus, 0);
    auto ended = recording->waitFor(20s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitStatus, 1);
    EXPECT_NE(ended->err.find("olvanectl: the board in slot 0 was unplugged after"),
              std::string::npos)
        << ended->err;
    const VcdTrace trace = readVcd(readFile(vcd));
    ASSERT_EQ(trace.error, "");
    EXPECT_EQ(trace.values.at("C1_7").size(), 2u);
    expectToolsReadIt(vcd);
}

TEST_F(Record, BenchResetEndsTheRecordingWithAWholeFileAndStatus1) {
    const std::string vcd = bench.directory() + "/trace.vcd";
    auto recording = startRecording({"record", "0", "--for", "600", "--vcd", vcd}, vcd);
    ASSERT_EQ(run({"reset"}).exitStatus, 0);
    auto ended = recording->waitFor(20s);
    ASSERT_TRUE(ended) << "the recording went on after the bench was reset";
    EXPECT_EQ(ended->exitStatus, 1);
    EXPECT_NE(ended->err.find("olvanectl: the bench was reset; recording stopped"),
              std::string::npos)
        << ended->err;
    EXPECT_EQ(readVcd(readFile(vcd)).error, "");
}

// A recording held still while more changes happen than the log holds: it learns how many
// it lost, and what it wrote plus what it lost is every change.
TEST_F(Record, ChangesOverwrittenBeforeTheyAreReadAreCountedAsLost) {
    const std::string vcd = bench.directory() + "/trace.vcd";
    const uint16_t mask = 1; // A0 an output, so that every write changes a level
    const uint8_t latches[6] = {};
    ASSERT_EQ(DIO_Configure(0, 0, &mask, latches), OLVANE_OK);
    auto recording = startRecording({"record", "0", "--vcd", vcd}, vcd);
    recording->signal(SIGSTOP);
    constexpr uint64_t kChanges = olvane::bench::kChangeLogSize + 1000;
    for (uint64_t i = 0; i < kChanges; ++i) {
        ASSERT_EQ(DIO_Write1(0, 0, static_cast<int32_t>(1 - i % 2)), OLVANE_OK);
    }
    recording->signal(SIGCONT);
    std::this_thread::sleep_for(100ms);
    recording->signal(SIGINT);
    auto ended = recording->waitFor(60s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitStatus, 0) << ended->err;
    // At least the changes beyond the log's size are lost (the oldest record left may be
    // counted too, as the next write would reuse its place); none is lost unreported.
    unsigned long long lost = 0;
    unsigned long long recorded = 0;
    unsigned long long wireChanges = 0;
    ASSERT_EQ(std::sscanf(ended->err.c_str(), "olvanectl: lost %llu changes of board 0", &lost), 1)
        << ended->err;
    ASSERT_EQ(std::sscanf(ended->out.c_str(),
                          "recorded %llu changes of board 0, as %llu wire changes", &recorded,
                          &wireChanges),
              2)
        << ended->out;
    EXPECT_GE(lost, 1000u);
    EXPECT_LE(lost, 1001u);
    EXPECT_EQ(lost + recorded, kChanges);
    EXPECT_NE(ended->err.find(std::to_string(lost) + " changes of board 0 were lost in all"),
              std::string::npos)
        << ended->err;
    const VcdTrace trace = readVcd(readFile(vcd));
    ASSERT_EQ(trace.error, "");
    // What the file holds, counted apart from the changes: writes that came within one
    // microsecond share its time, and show as their last value.
    EXPECT_EQ(valueChanges(trace), wireChanges);
    auto csv = runTool(VCD2FST_PATH, {vcd, vcd + ".fst"}, bench.directory());
    EXPECT_EQ(csv.exitStatus, 0) << csv.err;
}

TEST_F(Record, AFileThatCannotBeCreatedFailsWithStatus1) {
    auto result = run({"record", "0", "--for", "1", "--vcd", bench.directory() + "/no/trace.vcd"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("cannot create the trace " + bench.directory() + "/no/trace.vcd"),
              std::string::npos)
        << result.err;
}

} // namespace
