// SPDX-License-Identifier: MIT
#include "TraceOutput.h"

#include "ExitStatus.h"

#include <BoardLevels.h>
#include <BoardNames.h>
#include <ChangeLines.h>
#include <GtkwaveView.h>
#include <VcdWriter.h>

#include <cstdio>

namespace olvanectl {

using olvane::bench::BoardSnapshot;

namespace {

// Turns pairs of board snapshots, one before a change and one after, into text lines on standard
// output or into a VCD file with a GTKWave view beside it. Times arrive in nanoseconds since the
// start and are divided by 1000, so both outputs work in whole microseconds. The VCD side names a
// wire to its writer only by index, so vcdWireNames and vcdWireValues must push their entries in
// the same order. Failed writes come back as OutputError; for the text they show only at flush or
// finish.
bool portIsOutput(const BoardSnapshot &snapshot, std::size_t port) {
    return ((snapshot.directionMask >> port) & 1) != 0;
}

class TextOutput : public TraceOutput {
public:
    void change(uint64_t sinceStartNs, const BoardSnapshot &before,
                const BoardSnapshot &after) override {
        // The division drops the remainder: changes at 1200 ns and 1900 ns both carry the time of
        // 1 microsecond.
        const std::string time = board::changeTime(sinceStartNs / 1000);
        // What was set first, then what the lines did.
        text_.clear();
        board::appendDirectionChanges(text_, time, before.directionMask, after.directionMask);
        board::appendTristateChange(text_, time, before.tristate, after.tristate);
        board::appendLevelChanges(text_, time, before.levels, after.levels);
        std::fputs(text_.c_str(), stdout);
    }

    void flush() override {
        // change() ignores what fputs returns, but the stream's error flag stays set, so ferror
        // catches an earlier failed write even when this fflush succeeds.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            throw OutputError("cannot write the changes to standard output");
        }
    }

    void finish(uint64_t) override { flush(); }

private:
    std::string text_; // one change's lines, kept for its capacity
};

// What the view of a trace had to say, on standard error.
void say(const std::string &note) {
    if (!note.empty()) {
        std::fprintf(stderr, "olvanectl: %s\n", note.c_str());
    }
}

class VcdOutput : public TraceOutput {
public:
    VcdOutput(const std::string &path, const BoardSnapshot &initial, uint64_t plannedNs)
        : view_(path, board::TraceWires::LevelsDirectionsAndTristate) {
        // Throwing from the constructor means makeVcdOutput never hands out an output whose file
        // did not open.
        if (!writer_.open(path, board::kTraceScope, vcdWireNames(), vcdWireValues(initial))) {
            throw OutputError(writer_.error());
        }
        // Rewritten at the end for the length the trace then has.
        say(view_.write(plannedNs / 1000));
    }

    void change(uint64_t sinceStartNs, const BoardSnapshot &before,
                const BoardSnapshot &after) override {
        const std::vector<bool> was = vcdWireValues(before);
        const std::vector<bool> is = vcdWireValues(after);
        for (std::size_t wire = 0; wire < is.size(); ++wire) {
            // Only wires that differ reach the writer. Both vectors come from vcdWireValues and so
            // have the same length, which lets one index serve for both.
            if (was[wire] != is[wire] && !writer_.set(sinceStartNs / 1000, wire, is[wire])) {
                throw OutputError(writer_.error());
            }
        }
    }

    void flush() override {
        if (!writer_.flush()) {
            throw OutputError(writer_.error());
        }
    }

    void finish(uint64_t sinceStartNs) override {
        // The trace is ended first; if that throws, the view keeps the planned length written by
        // the constructor.
        if (!writer_.finish(sinceStartNs / 1000)) {
            throw OutputError(writer_.error());
        }
        say(view_.write(sinceStartNs / 1000));
    }

    uint64_t valueChanges() const override { return writer_.valueChanges(); }

private:
    board::VcdWriter writer_;
    board::GtkwaveView view_;
};

} // namespace

std::vector<std::string> vcdWireNames() {
    std::vector<std::string> names;
    for (std::size_t line = 0; line < OLVANE_LINE_COUNT; ++line) {
        names.push_back(board::lineWireName(line));
    }
    // Port wires follow the lines, so with 48 lines port 2 is wire 50 and tristate, after six
    // ports, is wire 54.
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        names.push_back(board::portOutputWireName(port));
    }
    names.emplace_back(board::kTristateWireName);
    return names;
}

// Must stay in step with vcdWireNames: a wire added to one and not the other would put later
// values under the wrong names.
std::vector<bool> vcdWireValues(const BoardSnapshot &snapshot) {
    std::vector<bool> values;
    for (std::size_t line = 0; line < OLVANE_LINE_COUNT; ++line) {
        values.push_back(board::lineLevel(snapshot.levels, line));
    }
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        values.push_back(portIsOutput(snapshot, port));
    }
    values.push_back(snapshot.tristate);
    return values;
}

std::unique_ptr<TraceOutput> makeTextOutput() {
    return std::make_unique<TextOutput>();
}

std::unique_ptr<TraceOutput> makeVcdOutput(const std::string &path, const BoardSnapshot &initial,
                                           uint64_t plannedNs) {
    return std::make_unique<VcdOutput>(path, initial, plannedNs);
}

} // namespace olvanectl
