// SPDX-License-Identifier: MIT
#include "TraceOutput.h"

#include "BoardNames.h"
#include "ExitStatus.h"
#include "VcdWriter.h"

#include <cstdio>

namespace olvanectl {

using olvane::bench::BoardSnapshot;

namespace {

bool lineLevel(const BoardSnapshot &snapshot, std::size_t line) {
    return ((snapshot.levels[line / board::kLinesPerPort] >> (line % board::kLinesPerPort)) & 1) !=
           0;
}

bool portIsOutput(const BoardSnapshot &snapshot, std::size_t port) {
    return ((snapshot.directionMask >> port) & 1) != 0;
}

class TextOutput : public TraceOutput {
public:
    void change(uint64_t sinceStartNs, const BoardSnapshot &before,
                const BoardSnapshot &after) override {
        char time[32];
        std::snprintf(time, sizeof time, "%llu.%06llu",
                      static_cast<unsigned long long>(sinceStartNs / 1'000'000'000u),
                      static_cast<unsigned long long>(sinceStartNs % 1'000'000'000u / 1000));
        // What was set first, then what the lines did.
        for (std::size_t port = 0; port < board::kPortCount; ++port) {
            if (portIsOutput(before, port) != portIsOutput(after, port)) {
                std::printf("%s %s %s\n", time, std::string(board::portName(port)).c_str(),
                            portIsOutput(after, port) ? "output" : "input");
            }
        }
        if (before.tristate != after.tristate) {
            std::printf("%s tristate %s\n", time, after.tristate ? "on" : "off");
        }
        for (std::size_t line = 0; line < board::kLineCount; ++line) {
            if (lineLevel(before, line) != lineLevel(after, line)) {
                std::printf("%s %s %s\n", time, board::lineName(line).c_str(),
                            lineLevel(after, line) ? "high" : "low");
            }
        }
    }

    void flush() override {
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            throw Failure("cannot write the changes to standard output");
        }
    }

    void finish(uint64_t) override { flush(); }
};

class VcdOutput : public TraceOutput {
public:
    VcdOutput(const std::string &path, const BoardSnapshot &initial) {
        if (!writer_.open(path, "board", vcdWireNames(), vcdWireValues(initial))) {
            throw Failure(writer_.error());
        }
    }

    void change(uint64_t sinceStartNs, const BoardSnapshot &before,
                const BoardSnapshot &after) override {
        const std::vector<bool> was = vcdWireValues(before);
        const std::vector<bool> is = vcdWireValues(after);
        for (std::size_t wire = 0; wire < is.size(); ++wire) {
            if (was[wire] != is[wire] && !writer_.set(sinceStartNs / 1000, wire, is[wire])) {
                throw Failure(writer_.error());
            }
        }
    }

    void flush() override {
        if (!writer_.flush()) {
            throw Failure(writer_.error());
        }
    }

    void finish(uint64_t sinceStartNs) override {
        if (!writer_.finish(sinceStartNs / 1000)) {
            throw Failure(writer_.error());
        }
    }

private:
    trace::VcdWriter writer_;
};

} // namespace

std::vector<std::string> vcdWireNames() {
    std::vector<std::string> names;
    for (std::size_t line = 0; line < board::kLineCount; ++line) {
        names.push_back(board::lineWireName(line));
    }
    for (std::size_t port = 0; port < board::kPortCount; ++port) {
        names.push_back(board::portOutputWireName(port));
    }
    names.push_back("tristate");
    return names;
}

std::vector<bool> vcdWireValues(const BoardSnapshot &snapshot) {
    std::vector<bool> values;
    for (std::size_t line = 0; line < board::kLineCount; ++line) {
        values.push_back(lineLevel(snapshot, line));
    }
    for (std::size_t port = 0; port < board::kPortCount; ++port) {
        values.push_back(portIsOutput(snapshot, port));
    }
    values.push_back(snapshot.tristate);
    return values;
}

std::unique_ptr<TraceOutput> makeTextOutput() {
    return std::make_unique<TextOutput>();
}

std::unique_ptr<TraceOutput> makeVcdOutput(const std::string &path, const BoardSnapshot &initial) {
    return std::make_unique<VcdOutput>(path, initial);
}

} // namespace olvanectl
