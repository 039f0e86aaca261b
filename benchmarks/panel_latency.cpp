// SPDX-License-Identifier: MIT
// Latency from a change of an input on the bench to the end of the paint that shows it,
// in process, on one monotonic clock: the real main window on the offscreen platform with
// its own timer running, the real device library over a simulated bench. Each sample flips
// line 0 at a random moment of the timer's period and waits, in the window's event loop,
// for Image1's paint event to finish.
//
//   benchmark_panel_latency [samples]     (default 2000)
#include "PanelOnBench.h"

#include <QDeadlineTimer>
#include <QPaintEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the indicator's own paint handling inside the filter, so that the time taken is
// that of the paint's end.
class PaintEndRecorder : public QObject {
public:
    bool painted = false;
    Clock::time_point paintEnd;

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Paint) {
            return false;
        }
        watched->event(event);
        paintEnd = Clock::now();
        painted = true;
        return true;
    }
};

double Quantile(const std::vector<double> &sorted, double q) {
    const auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::max<size_t>(rank, 1) - 1];
}

} // namespace

int main(int argc, char **argv) {
    PanelOnBench panel(argc, argv);
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    PaintEndRecorder recorder;
    LevelIndicators[0]->installEventFilter(&recorder);
    panel.Window().ReadTime->SetEnabled(true);

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pauseUs(0, 2000);
    std::vector<double> latencies;
    int missed = 0;
    for (int sample = 0; sample < samples; ++sample) {
        // A random wait, spent in the event loop, puts the change at a random point of the
        // timer's period.
        const auto resume = Clock::now() + std::chrono::microseconds(pauseUs(random));
        while (Clock::now() < resume) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        recorder.painted = false;
        const Clock::time_point change = Clock::now();
        panel.SetInputs(0, static_cast<uint8_t>(panel.Inputs(0) ^ 0x01));
        QDeadlineTimer deadline(1000);
        while (!recorder.painted && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        if (!recorder.painted) {
            ++missed;
            continue;
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(recorder.paintEnd - change).count());
    }
    panel.Window().ReadTime->SetEnabled(false);
    if (latencies.empty()) {
        std::fprintf(stderr, "no change was ever painted\n");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("change to painted: %zu samples, median %.3f ms, p99 %.3f ms, max %.3f ms, "
                "%d never painted within 1 s\n",
                latencies.size(), Quantile(latencies, 0.5), Quantile(latencies, 0.99),
                latencies.back(), missed);
    // A figure is never a failure; only a window that showed no change at all is.
    return 0;
}
