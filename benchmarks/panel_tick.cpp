// SPDX-License-Identifier: MIT
// The cost of one tick of the poll: the real main window on the offscreen platform, the
// real device library over a simulated bench. A quiet tick finds nothing changed; the
// others find one line or all 48 changed since the tick before. "Tick" is the handler
// alone (the read and the new pictures; the painting is left to the paint cycle), "Tick
// and paint" adds the paint cycle that shows the change.
#include "PanelOnBench.h"

#include <benchmark/benchmark.h>

namespace {

PanelOnBench *panel = nullptr;

void Tick() {
    panel->Window().ReadTimeTimer(panel->Window().ReadTime);
}

void BM_QuietTick(benchmark::State &state) {
    PanelOnBench::FlushPaints();
    for (auto _ : state) {
        Tick();
    }
}
BENCHMARK(BM_QuietTick);

// Flips line 0, or all 48 lines, on the bench before each tick, outside the timing.
void TickAfterChange(benchmark::State &state, bool allLines, bool paint) {
    for (auto _ : state) {
        state.PauseTiming();
        if (allLines) {
            for (size_t port = 0; port < 6; ++port) {
                panel->SetInputs(port, static_cast<uint8_t>(~panel->Inputs(port)));
            }
        } else {
            panel->SetInputs(0, static_cast<uint8_t>(panel->Inputs(0) ^ 0x01));
        }
        PanelOnBench::FlushPaints();
        state.ResumeTiming();
        Tick();
        if (paint) {
            PanelOnBench::FlushPaints();
        }
    }
}

void BM_TickOneLineChanged(benchmark::State &state) {
    TickAfterChange(state, false, false);
}
BENCHMARK(BM_TickOneLineChanged);

void BM_TickAll48Changed(benchmark::State &state) {
    TickAfterChange(state, true, false);
}
BENCHMARK(BM_TickAll48Changed);

void BM_TickAndPaintOneLineChanged(benchmark::State &state) {
    TickAfterChange(state, false, true);
}
BENCHMARK(BM_TickAndPaintOneLineChanged);

void BM_TickAndPaintAll48Changed(benchmark::State &state) {
    TickAfterChange(state, true, true);
}
BENCHMARK(BM_TickAndPaintAll48Changed);

} // namespace

int main(int argc, char **argv) {
    PanelOnBench onBench(argc, argv);
    panel = &onBench;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    panel = nullptr;
    return 0;
}
