// SPDX-License-Identifier: MIT
#include "MonitorCommand.h"

#include "CallStatus.h"

#include <BoardLevels.h>
#include <BoardNames.h>
#include <ChangeLines.h>
#include <CountWords.h>
#include <DeviceError.h>
#include <GtkwaveView.h>
#include <MonotonicClock.h>
#include <OLVANE.h>
#include <OutputError.h>
#include <StopSignals.h>
#include <VcdWriter.h>

#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dio {

namespace {

constexpr uint64_t kReadPeriodNs = 1'000'000;
// Without --for, the trace's view shows the first ten seconds until the trace ends.
constexpr uint64_t kUnplannedUs = 10'000'000;

using board::lineLevel;
using board::monotonicNs;
using board::PortBytes;

// SIGINT and SIGTERM cut the wait for the next tick short; the loop then ends the trace
// and prints the summary.
void catchSignals() {
    cli::catchStopSignals();
    // A closed stdout shows as a failed write, which ends the monitor with a whole trace.
    std::signal(SIGPIPE, SIG_IGN);
}

// A periodic CLOCK_MONOTONIC timer: wait() returns at each period, or early when a signal
// arrives.
class PeriodicTimer {
public:
    explicit PeriodicTimer(uint64_t periodNs) : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {
        if (fd_ < 0) {
            throw std::runtime_error(std::string("cannot create a timer: ") + std::strerror(errno));
        }
        itimerspec spec{};
        // tv_nsec must stay below 1,000,000,000, so a period of a second or more would also need
        // tv_sec.
        spec.it_interval.tv_nsec = static_cast<long>(periodNs);
        // A zero it_value would leave the timer disarmed. With this value the first expiry comes
        // one period after the start.
        spec.it_value = spec.it_interval;
        if (timerfd_settime(fd_, 0, &spec, nullptr) != 0) {
            // errno is saved because close() may change it. The descriptor is closed by hand
            // because the destructor does not run when the constructor throws.
            const int error = errno;
            close(fd_);
            throw std::runtime_error(std::string("cannot start the timer: ") +
                                     std::strerror(error));
        }
    }
    ~PeriodicTimer() { close(fd_); }
    // A copy would close the same descriptor a second time.
    PeriodicTimer(const PeriodicTimer &) = delete;
    PeriodicTimer &operator=(const PeriodicTimer &) = delete;

    // Blocks until the timer has expired at least once since the last wait.
    void wait() const {
        // A timerfd read gives the number of expirations since the last one and resets it. After a
        // device call of 3.5 ms the next wait therefore returns at once, a single time, and the
        // missed periods are not made up. An interrupted read is repeated unless a stop was
        // requested.
        uint64_t expirations = 0;
        while (read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR &&
               !cli::stopRequested()) {
        }
    }

private:
    int fd_;
};

// The reads so far: how many, and the largest gap between two in a row.
struct ReadStatistics {
    uint64_t reads = 0;
    uint64_t firstNs = 0;
    uint64_t lastNs = 0;
    uint64_t largestGapNs = 0;

    // Takes times that never go backwards, since the unsigned difference would wrap. The first
    // read has no gap: reads at 0, 1, 3.5 and 4.5 ms give four reads and a largest gap of 2.5 ms.
    void record(uint64_t nowNs) {
        if (reads == 0) {
            firstNs = nowNs;
        } else if (nowNs - lastNs > largestGapNs) {
            largestGapNs = nowNs - lastNs;
        }
        lastNs = nowNs;
        ++reads;
    }
};

// What the view of the trace had to say, on standard error.
void say(const std::string &note) {
    if (!note.empty()) {
        std::fprintf(stderr, "marrowgate-dio: %s\n", note.c_str());
    }
}

// Needs at least one read, or firstNs would not be set. A single read spans zero seconds, and the
// check then prints a rate of 0 instead of dividing by zero.
void printSummary(const ReadStatistics &statistics, uint64_t endNs) {
    const double seconds = static_cast<double>(endNs - statistics.firstNs) / 1e9;
    const double perSecond = seconds > 0 ? static_cast<double>(statistics.reads) / seconds : 0;
    std::fprintf(stderr, "monitor: %s in %.3f s (%.1f per second), largest gap %.3f ms\n",
                 cli::countOf(statistics.reads, "read").c_str(), seconds, perSecond,
                 static_cast<double>(statistics.largestGapNs) / 1e6);
}

} // namespace

void monitorCommand(const CommandWords &words) {
    const int32_t deviceIndex = words.deviceIndex();
    const auto &durationWord = words.duration;
    const std::optional<double> duration =
        durationWord ? std::optional<double>(parseSeconds(*durationWord)) : std::nullopt;
    const auto &tracePath = words.tracePath;
    if (tracePath && tracePath->empty()) {
        throw UsageError("option --vcd of 'monitor' needs a file name");
    }
    const uint64_t durationNs = duration ? static_cast<uint64_t>(*duration * 1e9) : 0;

    catchSignals();
    PeriodicTimer timer(kReadPeriodNs);
    ReadStatistics statistics;
    PortBytes previous{};
    board::VcdWriter trace;
    std::optional<board::GtkwaveView> view;
    // What ended the monitor early: thrown once the trace is whole and the summary printed.
    std::exception_ptr failure;
    std::string changes;

    while (!cli::stopRequested()) {
        PortBytes levels{};
        const uint64_t readNs = monotonicNs();
        const uint32_t status = DIO_ReadAll(deviceIndex, levels.data());
        if (status != OLVANE_OK) {
            failure = std::make_exception_ptr(
                cli::DeviceError(failureMessage("DIO_ReadAll", deviceIndex, status)));
            break;
        }
        const bool first = statistics.reads == 0;
        statistics.record(readNs);
        const uint64_t sinceStartUs = (readNs - statistics.firstNs) / 1000;
        if (first) {
            // The initial state prints nothing; it is the trace's $dumpvars.
            if (tracePath) {
                std::vector<std::string> names;
                std::vector<bool> initial;
                for (std::size_t line = 0; line < OLVANE_LINE_COUNT; ++line) {
                    names.push_back(board::lineWireName(line));
                    initial.push_back(lineLevel(levels, line));
                }
                if (!trace.open(*tracePath, board::kTraceScope, names, initial)) {
                    throw cli::OutputError(trace.error()); // before any output
                }
                view.emplace(*tracePath, board::TraceWires::Levels);
                say(view->write(duration ? durationNs / 1000 : kUnplannedUs));
            }
        } else if (levels != previous) {
            changes.clear();
            board::appendLevelChanges(changes, board::changeTime(sinceStartUs), previous, levels);
            for (std::size_t line = 0; line < OLVANE_LINE_COUNT && trace.isOpen(); ++line) {
                const bool level = lineLevel(levels, line);
                if (level != lineLevel(previous, line) && !trace.set(sinceStartUs, line, level)) {
                    failure = std::make_exception_ptr(cli::OutputError(trace.error()));
                }
            }
            if (trace.isOpen() && !failure && !trace.flush()) {
                failure = std::make_exception_ptr(cli::OutputError(trace.error()));
            }
            if (std::fputs(changes.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
                failure = std::make_exception_ptr(cli::OutputError(
                    std::string("cannot write the changes: ") + std::strerror(errno)));
            }
            if (failure) {
                break;
            }
        }
        previous = levels;
        if (duration && readNs - statistics.firstNs >= durationNs) {
            break;
        }
        timer.wait();
    }

    const uint64_t endNs = statistics.reads == 0 ? monotonicNs() : statistics.lastNs;
    if (trace.isOpen()) {
        if (trace.finish((endNs - statistics.firstNs) / 1000)) {
            say(view->write((endNs - statistics.firstNs) / 1000));
        } else if (!failure) {
            failure = std::make_exception_ptr(cli::OutputError(trace.error()));
        }
    }
    if (statistics.reads > 0) {
        printSummary(statistics, endNs);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace dio
