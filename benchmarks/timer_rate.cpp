// SPDX-License-Identifier: MIT
// Tick rate of a 1 ms timer on the GUI thread and the CPU that it costs, each in a real
// event loop: Qt's precise QTimer as it comes, the same with the timer slack lowered, the
// panel's IntervalTimer, and, as the machine's floor, a bare loop that blocks in read() on
// a periodic timerfd with no event loop at all.
//
//   benchmark_timer_rate [qtimer|qtimer-slack|interval|bare] [seconds]
//
// CPU is the process's time on a processor from /proc/self/schedstat (nanoseconds), as a
// share of one core over the run.
#include "IntervalTimer.h"

#include <QCoreApplication>
#include <QTimer>

#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    std::ifstream schedstat("/proc/self/schedstat");
    uint64_t onCpuNs = 0;
    schedstat >> onCpuNs;
    return static_cast<double>(onCpuNs) / 1e9;
}

void BareTimerfdLoop(std::vector<Clock::time_point> &ticks, int seconds) {
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec period{};
    period.it_interval.tv_nsec = 1'000'000;
    period.it_value = period.it_interval;
    timerfd_settime(fd, 0, &period, nullptr);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    uint64_t expirations = 0;
    while (Clock::now() < end && read(fd, &expirations, sizeof expirations) > 0) {
        ticks.push_back(Clock::now());
    }
    close(fd);
}

double Quantile(const std::vector<double> &sorted, double q) {
    if (sorted.empty()) {
        return 0.0;
    }
    const auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::max<size_t>(rank, 1) - 1];
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "interval";
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    std::vector<Clock::time_point> ticks;
    ticks.reserve(static_cast<size_t>(seconds) * 1100);
    auto tick = [&ticks] { ticks.push_back(Clock::now()); };

    QTimer plain;
    IntervalTimer interval;
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    if (mode == "bare") {
        BareTimerfdLoop(ticks, seconds);
    } else {
        if (mode == "qtimer" || mode == "qtimer-slack") {
            if (mode == "qtimer-slack") {
                prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
            }
            plain.setTimerType(Qt::PreciseTimer);
            plain.setInterval(1);
            QObject::connect(&plain, &QTimer::timeout, tick);
            plain.start();
        } else if (mode == "interval") {
            interval.SetInterval(1);
            QObject::connect(&interval, &IntervalTimer::Timer, tick);
            interval.SetEnabled(true);
        } else {
            std::fprintf(
                stderr,
                "usage: benchmark_timer_rate [qtimer|qtimer-slack|interval|bare] [seconds]\n");
            return 2;
        }
        QTimer::singleShot(seconds * 1000, &application, &QCoreApplication::quit);
        QCoreApplication::exec();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;

    std::vector<double> gaps;
    for (size_t i = 1; i < ticks.size(); ++i) {
        gaps.push_back(std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count());
    }
    std::sort(gaps.begin(), gaps.end());
    std::printf("%-13s %7.1f ticks/s  gaps median %.3f ms  p99 %.3f ms  max %.3f ms  CPU %.2f%%\n",
                mode.c_str(), static_cast<double>(ticks.size()) / elapsed, Quantile(gaps, 0.5),
                Quantile(gaps, 0.99), gaps.empty() ? 0.0 : gaps.back(), 100.0 * cpu / elapsed);
    return 0;
}
