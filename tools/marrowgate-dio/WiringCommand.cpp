// SPDX-License-Identifier: MIT
#include "WiringCommand.h"

#include "CallStatus.h"
#include "WiringFindings.h"

#include <BoardLevels.h>
#include <BoardNames.h>
#include <DeviceError.h>
#include <JsonText.h>
#include <MonotonicClock.h>
#include <OLVANE.h>
#include <StopSignals.h>
#include <ValueWords.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dio {

namespace {

// Drives each output line of one board in turn, reads the levels after every move and reports
// which inputs went along. The command line becomes a WiringPlan before any device call;
// wiringCommand then configures the board, run collects the reads, leaveBoard sets the final
// state, and judgeWiring turns the reads into the findings that textReport or jsonReport prints. A
// failed call or a stop signal leaves run as an exception that wiringCommand holds back until the
// board has been dealt with.
constexpr double kDefaultSettleSeconds = 0.01;
constexpr uint8_t kInputLatch = 0xFF; // as the panel leaves an input port at start-up

// What the command line asks of the finder, judged whole before the first call.
struct WiringPlan {
    int32_t deviceIndex;
    uint16_t outputPorts; // port p at bit p
    double settleSeconds;
    // Entry i here is board i + 1 in every BoardReads, because place 0 is the board under test.
    std::vector<int32_t> watched;
    bool keep;
    bool json;

    bool isOutput(std::size_t port) const { return ((outputPorts >> port) & 1u) != 0; }
};

// Turns the word of --watch into distinct board indices, kept in the order given, which is also
// the order of the reads. Each item is compared with the board under test and with those already
// accepted, so with board 0 under test "1,2,1" fails at its third item.
std::vector<int32_t> parseWatched(const std::string &word, int32_t deviceIndex) {
    std::vector<int32_t> watched;
    for (const std::string &item : splitCommas(word)) {
        const int32_t index = parseDeviceIndex(item);
        if (index == OLVANE_DEFAULT_DEVICE_INDEX) {
            throw UsageError("bad --watch '" + word + "': a watched board is named by its index " +
                             "0 to " + std::to_string(OLVANE_DEVICE_COUNT - 1));
        }
        if (index == deviceIndex) {
            throw UsageError("bad --watch '" + word + "': board " + item +
                             " is the board under test, whose inputs are read anyway");
        }
        if (std::find(watched.begin(), watched.end(), index) != watched.end()) {
            throw UsageError("bad --watch '" + word + "': board " + item + " is named twice");
        }
        watched.push_back(index);
    }
    if (watched.empty()) {
        throw UsageError("option --watch of 'wiring' needs a board index");
    }
    // -3 names the only board present, and a watched board is another one.
    if (deviceIndex == OLVANE_DEFAULT_DEVICE_INDEX) {
        throw UsageError("with --watch, name the board under test with -d: with the watched "
                         "boards present, -3 names none");
    }
    return watched;
}

WiringPlan readPlan(const CommandWords &words) {
    WiringPlan plan{words.deviceIndex(), 0, kDefaultSettleSeconds, {}, words.keep, words.json};
    for (const std::string &word : splitCommas(words.outputs.value_or(""))) {
        // Bits are or-ed in, so a port named twice counts once: ports 0 and 2 give binary 101,
        // which is 5.
        plan.outputPorts =
            static_cast<uint16_t>(plan.outputPorts | (1u << parsePortArgument(word)));
    }
    // An empty mask would leave the run without a line to drive.
    if (plan.outputPorts == 0) {
        throw UsageError("option --outputs of 'wiring' needs the ports to drive, such as A1 or "
                         "A1,B1");
    }
    if (words.settle) {
        plan.settleSeconds = parseSeconds(*words.settle);
    }
    if (words.watch) {
        plan.watched = parseWatched(*words.watch, plan.deviceIndex);
    }
    return plan;
}

// The latches of a configuration: the output ports low, the inputs' as at start-up.
board::PortBytes latchesOf(const WiringPlan &plan, bool keepOutputs) {
    board::PortBytes latches{};
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        // With port 0 the only output and keepOutputs set, the latches begin 0x00, 0xff; without
        // keepOutputs port 0 gets 0xff like the rest.
        latches[port] = keepOutputs && plan.isOutput(port) ? 0x00 : kInputLatch;
    }
    return latches;
}

// One DIO_Configure, tristate off: the output ports of the run, or none.
uint32_t configure(const WiringPlan &plan, bool outputs) {
    // The mask and the latches follow from the same flag, so a port that becomes an output starts
    // with its lines low, which is the baseline the run compares against.
    uint16_t mask = outputs ? plan.outputPorts : 0;
    board::PortBytes latches = latchesOf(plan, outputs);
    return DIO_Configure(plan.deviceIndex, 0, &mask, latches.data());
}

// The run stops at a signal as at a failed call: the board is left as at the end, and
// nothing is reported.
struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("stopped by a signal before the end: nothing is reported") {}
};

// Turns the signal flag into an exception, so that a stop unwinds from inside run to
// wiringCommand.
void requireRunning() {
    if (cli::stopRequested()) {
        throw Stopped();
    }
}

// Waits the settle time; a signal cuts it short.
void settle(const WiringPlan &plan) {
    // The end of the wait is an absolute time, so a sleep that is interrupted and resumed does not
    // grow longer. The default of 0.01 s adds 10,000,000 ns.
    const uint64_t dueNs =
        board::monotonicNs() + static_cast<uint64_t>(std::llround(plan.settleSeconds * 1e9));
    timespec due{};
    // timespec wants whole seconds and a remainder below one second: 5,010,000,000 ns becomes 5 s
    // and 10,000,000 ns.
    due.tv_sec = static_cast<time_t>(dueNs / 1'000'000'000u);
    due.tv_nsec = static_cast<long>(dueNs % 1'000'000'000u);
    // clock_nanosleep returns nonzero when a signal interrupts it; the flag is then looked at
    // again, and without a stop request the sleep goes on to the same due time.
    while (!cli::stopRequested() &&
           clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
    }
    // Without this check, a wait that was cut short would be followed by a read of lines that may
    // not have settled.
    requireRunning();
}

// The board under test, then each watched board.
BoardReads readBoards(const WiringPlan &plan) {
    BoardReads reads;
    std::vector<int32_t> indices{plan.deviceIndex};
    indices.insert(indices.end(), plan.watched.begin(), plan.watched.end());
    for (const int32_t index : indices) {
        board::PortBytes levels{};
        // A failure on one board abandons the whole set, so a BoardReads that is returned has an
        // entry for each board and can be indexed by its place.
        requireSuccess("DIO_ReadAll", index, DIO_ReadAll(index, levels.data()));
        reads.push_back(board::linesOf(levels));
    }
    return reads;
}

void write(const WiringPlan &plan, std::size_t line, bool high) {
    requireSuccess("DIO_Write1", plan.deviceIndex,
                   DIO_Write1(plan.deviceIndex, static_cast<int32_t>(line), high ? 1 : 0));
}

// The reads of the whole run, on a board configured for it.
WiringReads run(const WiringPlan &plan) {
    WiringReads reads;
    uint64_t outputLines = 0;
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        if (plan.isOutput(port)) {
            // With eight lines to a port, port 2 sets bits 16 to 23.
            outputLines |= uint64_t{0xFF} << (port * OLVANE_LINES_PER_PORT);
        }
    }
    // This holds for fewer than 64 lines only, since shifting a 64-bit value by 64 is undefined.
    constexpr uint64_t kAllLines = (uint64_t{1} << OLVANE_LINE_COUNT) - 1;
    // Lines that the run drives itself are not judged as inputs.
    reads.inputs.push_back(kAllLines & ~outputLines);
    // On a watched board every line is a candidate, because its directions are not known here.
    reads.inputs.insert(reads.inputs.end(), plan.watched.size(), kAllLines);
    // Gives the inputs time to follow the outputs that the configuration has just pulled low.
    settle(plan);
    reads.firstBaseline = readBoards(plan);
    // The second wait sets the two baselines apart in time, so that an input that moves while no
    // output does has a chance to show; judgeInput then counts it as uncaused.
    settle(plan);
    reads.secondBaseline = readBoards(plan);
    for (std::size_t line = 0; line < OLVANE_LINE_COUNT; ++line) {
        if (((outputLines >> line) & 1u) == 0) {
            continue;
        }
        // Each line is low again before the next goes high, so at most one output is high at a
        // time and a change can be put down to it. Were two high together, an input could not be
        // assigned to either. The last write of a step is a low, so a run that completes ends with
        // every output low, which leaveBoard depends on.
        OutputStep step{line, {}, {}};
        write(plan, line, true);
        settle(plan);
        step.high = readBoards(plan);
        write(plan, line, false);
        settle(plan);
        step.low = readBoards(plan);
        reads.steps.push_back(std::move(step));
    }
    return reads;
}

// The names come in port order, whatever their order in --outputs.
std::string portList(const WiringPlan &plan, const char *separator) {
    std::string text;
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        if (plan.isOutput(port)) {
            text += (text.empty() ? "" : separator) + std::string(board::portName(port));
        }
    }
    return text;
}

// How the board was left, and why it is not as it was found.
void sayHowLeft(const WiringPlan &plan) {
    const std::string left =
        plan.keep ? "with " + portList(plan, ", ") +
                        (std::has_single_bit(plan.outputPorts) ? " an output" : " outputs") +
                        " driving every line low and the other ports inputs (--keep)"
                  : "with every port an input, tristate off and latches 0xff";
    // These notes go to standard error, so that standard output carries the report alone and the
    // JSON stays parseable.
    std::fprintf(stderr,
                 "marrowgate-dio: board %d left %s; the configuration it had before cannot be "
                 "read back through the device library, so it is not restored\n",
                 plan.deviceIndex, left.c_str());
    if (!plan.watched.empty()) {
        std::fputs("marrowgate-dio: the directions of the watched boards cannot be read back "
                   "either: a watched port that is an output shows its own latch, is not "
                   "watched, and no wire to it is found\n",
                   stderr);
    }
}

// Leaves the board as the end asks; returns what failed, or nothing.
std::optional<std::string> leaveBoard(const WiringPlan &plan, bool runEnded) {
    if (plan.keep && runEnded) {
        return std::nullopt; // every output line is low again
    }
    // With --keep, a run that was cut short may have left a line high; configuring the same
    // outputs again pulls it low. Without --keep this turns every port into an input.
    const uint32_t status = configure(plan, plan.keep);
    if (status == OLVANE_OK) {
        return std::nullopt;
    }
    // The failure is returned rather than thrown, so that the caller can append it to an earlier
    // one or still print the findings first.
    return failureMessage("DIO_Configure", plan.deviceIndex, status) +
           " (the board could not be left as the end asks: it is as the run left it)";
}

// An input as the report names it: the board under test's alone, a watched one's after
// its index ("1:C0.0").
std::string inputName(const WiringPlan &plan, const InputLine &input) {
    const std::string line = board::lineName(input.line);
    // Place 0 is the board under test, hence the minus one: with boards 1 and 3 watched, place 2
    // is watched[1], and the name starts with "3:".
    return input.board == 0 ? line : std::to_string(plan.watched[input.board - 1]) + ":" + line;
}

int32_t inputBoard(const WiringPlan &plan, const InputLine &input) {
    return input.board == 0 ? plan.deviceIndex : plan.watched[input.board - 1];
}

// Both reports build their wires from this pair; an input that followed several outputs never
// becomes one.
struct Wire {
    FollowedOutput output;
    InputLine input;
};

// The inputs that followed one output alone, by output and then by input.
std::vector<Wire> wiresOf(const WiringFindings &findings) {
    std::vector<Wire> wires;
    for (const InputFinding &finding : findings.followers) {
        if (finding.followed.size() == 1) {
            wires.push_back({finding.followed.front(), finding.input});
        }
    }
    // The followers arrive ordered by board and line. A stable sort keeps that order among inputs
    // of the same output, so inputs 3 and 9 that both follow output 0 stay in that order.
    std::stable_sort(wires.begin(), wires.end(),
                     [](const Wire &a, const Wire &b) { return a.output.line < b.output.line; });
    return wires;
}

// An input appears in one section at most, since judgeInput drops what an uncaused input followed.
// The text is never empty after a full run: each driven output was either followed by some input
// or is listed under "nothing follows".
std::string textReport(const WiringPlan &plan, const WiringFindings &findings) {
    std::string out;
    for (const Wire &wire : wiresOf(findings)) {
        out += board::lineName(wire.output.line) + " -> " + inputName(plan, wire.input) +
               (wire.output.inverted ? " inverted" : "") + "\n";
    }
    for (const InputFinding &finding : findings.followers) {
        if (finding.followed.size() > 1) {
            out += inputName(plan, finding.input) + " follows several outputs:";
            for (std::size_t i = 0; i < finding.followed.size(); ++i) {
                out += (i == 0 ? " " : ", ") + board::lineName(finding.followed[i].line) +
                       (finding.followed[i].inverted ? " inverted" : "");
            }
            out += "\n";
        }
    }
    for (const InputLine &input : findings.uncaused) {
        out += inputName(plan, input) + " changes without a cause\n";
    }
    if (!findings.unfollowed.empty()) {
        out += "nothing follows";
        for (std::size_t i = 0; i < findings.unfollowed.size(); ++i) {
            out += (i == 0 ? " " : ", ") + board::lineName(findings.unfollowed[i]);
        }
        out += "\n";
    }
    return out;
}

// Returns members without the braces, so that callers can put "from" or "inverted" into the same
// object.
std::string jsonInput(const WiringPlan &plan, const InputLine &input) {
    return "\"board\": " + std::to_string(inputBoard(plan, input)) +
           ", \"line\": " + cli::jsonString(board::lineName(input.line));
}

// The output ports of the run as the items of a JSON array.
std::string jsonPorts(const WiringPlan &plan) {
    std::string text;
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        if (plan.isOutput(port)) {
            text += (text.empty() ? "" : ", ") + cli::jsonString(board::portName(port));
        }
    }
    return text;
}

// Every array is written even when it is empty, so a reader finds the same keys whatever the run
// found.
std::string jsonReport(const WiringPlan &plan, const WiringFindings &findings) {
    std::string out = "{\"board\": " + std::to_string(plan.deviceIndex) + ", \"outputs\": [" +
                      jsonPorts(plan) + "], \"settle\": " + cli::numberText(plan.settleSeconds) +
                      ", \"watch\": [";
    for (std::size_t i = 0; i < plan.watched.size(); ++i) {
        out += (i == 0 ? "" : ", ") + std::to_string(plan.watched[i]);
    }
    out += "], \"wires\": [";
    const std::vector<Wire> wires = wiresOf(findings);
    for (std::size_t i = 0; i < wires.size(); ++i) {
        out += std::string(i == 0 ? "" : ", ") +
               "{\"from\": " + cli::jsonString(board::lineName(wires[i].output.line)) + ", " +
               jsonInput(plan, wires[i].input) +
               ", \"inverted\": " + (wires[i].output.inverted ? "true" : "false") + "}";
    }
    out += "], \"several\": [";
    // Counts the items written, not those visited: the loop skips inputs with a single output, and
    // a comma chosen by position could then come before the first item.
    std::size_t several = 0;
    for (const InputFinding &finding : findings.followers) {
        if (finding.followed.size() > 1) {
            out += std::string(several++ == 0 ? "" : ", ") + "{" + jsonInput(plan, finding.input) +
                   ", \"from\": [";
            for (std::size_t i = 0; i < finding.followed.size(); ++i) {
                out += std::string(i == 0 ? "" : ", ") +
                       "{\"line\": " + cli::jsonString(board::lineName(finding.followed[i].line)) +
                       ", \"inverted\": " + (finding.followed[i].inverted ? "true" : "false") + "}";
            }
            out += "]}";
        }
    }
    out += "], \"uncaused\": [";
    for (std::size_t i = 0; i < findings.uncaused.size(); ++i) {
        out += std::string(i == 0 ? "" : ", ") + "{" + jsonInput(plan, findings.uncaused[i]) + "}";
    }
    out += "], \"unfollowed\": [";
    for (std::size_t i = 0; i < findings.unfollowed.size(); ++i) {
        out += (i == 0 ? "" : ", ") + cli::jsonString(board::lineName(findings.unfollowed[i]));
    }
    // The state under "left" is worked out from the plan, by the same function that gives
    // configure its latches; it is not read from the board.
    const board::PortBytes latches = latchesOf(plan, plan.keep);
    out += "], \"left\": {\"outputs\": [" + (plan.keep ? jsonPorts(plan) : "") +
           "], \"tristate\": false, \"latches\": [";
    for (std::size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        out += (port == 0 ? "" : ", ") + std::to_string(latches[port]);
    }
    out += "]}, \"restored\": false}\n";
    return out;
}

} // namespace

void wiringCommand(const CommandWords &words) {
    const WiringPlan plan = readPlan(words);
    // The signals are caught before the board is first driven, so that a stop during the run ends
    // in leaveBoard instead of killing the process with outputs active.
    cli::catchStopSignals();
    // This call stands outside the try block: if it fails, the error goes straight to the caller
    // and leaveBoard is not called.
    requireSuccess("DIO_Configure", plan.deviceIndex, configure(plan, true));
    // From here on the board is driven: whatever ends the run, it is left as the end asks.
    std::optional<WiringReads> reads;
    std::string failure;
    bool stopped = false;
    try {
        // If run throws, reads stays empty, and that is how leaveBoard learns that an output may
        // still be high.
        reads = run(plan);
    } catch (const cli::DeviceError &error) {
        failure = error.what();
    } catch (const Stopped &) {
        stopped = true;
    }
    // This comes before any of the throws below, so a failed or stopped run also has its board
    // dealt with.
    const std::optional<std::string> leaveFailure = leaveBoard(plan, reads.has_value());
    const std::string andLeaving = leaveFailure ? "; " + *leaveFailure : "";
    if (!leaveFailure) {
        sayHowLeft(plan);
    }
    // A device failure stays a cli::DeviceError while a stop becomes a plain std::runtime_error,
    // so the caller can tell them apart; either message also carries a failure to leave the board.
    if (!failure.empty()) {
        throw cli::DeviceError(failure + andLeaving);
    }
    if (stopped) {
        throw std::runtime_error(Stopped().what() + andLeaving);
    }
    // What the run found holds even when the board could not be left as asked.
    const WiringFindings findings = judgeWiring(*reads);
    const std::string out = plan.json ? jsonReport(plan, findings) : textReport(plan, findings);
    std::fputs(out.c_str(), stdout);
    // Thrown only after the report is written, so the command still fails but its findings are not
    // lost.
    if (leaveFailure) {
        throw cli::DeviceError(*leaveFailure);
    }
}

} // namespace dio
