// SPDX-License-Identifier: MIT
#include "TraceOutput.h"

#include "ExitStatus.h"

#include <BoardLevels.h>
#include <BoardNames.h>
#include <ChangeLines.h>
#include <VcdWriter.h>

#include <cstdio>

namespace olvanectl {

using olvane::bench::BoardSnapshot;

namespace {

// One bit per port, 1 for output; only the bit asked for is looked at.
bool portIsOutput(const BoardSnapshot &snapshot, std::size_t port) {
    return ((snapshot.directionMask >> port) & 1) != 0;
}

// Writes through stdio's buffer, so lines may not be visible until flush, which is also where a
// failed write is reported.
class TextOutput : public TraceOutput {
public:
    void change(uint64_t sinceStartNs, const BoardSnapshot &before,
                const BoardSnapshot &after) override {
        // Nanoseconds are cut, not rounded, to microseconds: 1,234,567 ns becomes 1234.
        const std::string time = board::changeTime(sinceStartNs / 1000);
        // What was set first, then what the lines did.
        text_.clear();
        board::appendDirectionChanges(text_, time, before.directionMask, after.directionMask);
        board::appendTristateChange(text_, time, before.tristate, after.tristate);
        board::appendLevelChanges(text_, time, before.levels, after.levels);
        std::fputs(text_.c_str(), stdout);
    }

    void flush() override {
        // The stream's error mark stays set after a failed fputs, so ferror reports a loss from an
        // earlier change even when this fflush has nothing left to write.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            throw OutputError("cannot write the changes to standard output");
        }
    }

    // The text has no end mark, so the end time is not used.
    void finish(uint64_t) override { flush(); }

private:
    std::string text_; // one change's lines, kept for its capacity
};

class VcdOutput : public TraceOutput {
public:
    VcdOutput(const std::string &path, const BoardSnapshot &initial) {
        // Names and values are matched by position, so both lists must have the same length and
        // order.
        if (!writer_.open(path, "board", vcdWireNames(), vcdWireValues(initial))) {
            throw OutputError(writer_.error());
        }
    }

    void change(uint64_t sinceStartNs, const BoardSnapshot &before,
                const BoardSnapshot &after) override {
        const std::vector<bool> was = vcdWireValues(before);
        const std::vector<bool> is = vcdWireValues(after);
        for (std::size_t wire = 0; wire < is.size(); ++wire) {
            // Only wires that differ are written, all with the same time. A change that leaves
            // every wire as it was writes nothing.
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
        // Uses the same microsecond scale as the changes.
        if (!writer_.finish(sinceStartNs / 1000)) {
            throw OutputError(writer_.error());
        }
    }

private:
    board::VcdWriter writer_;
};

} // namespace

// The position in this list is the wire number that VcdOutput passes to the writer: 0 to 47 for
// the lines, 48 to 53 for the port directions, 54 for tristate.
std::vector<std::string> vcdWireNames() {
    std::vector<std::string> names;
    for (std::size_t line = 0; line < OLVANE_LINE_COUNT; ++line) {
        names.push_back(board::lineWireName(line));
    }
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        names.push_back(board::portOutputWireName(port));
    }
    names.push_back("tristate");
    return names;
}

// Must push in the order of vcdWireNames; a value out of place would be recorded under another
// wire's name.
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

// The file is opened during construction, so a failure throws before the caller has an output to
// use.
std::unique_ptr<TraceOutput> makeVcdOutput(const std::string &path, const BoardSnapshot &initial) {
    return std::make_unique<VcdOutput>(path, initial);
}

} // namespace olvanectl
