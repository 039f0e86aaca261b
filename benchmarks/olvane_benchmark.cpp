// SPDX-License-Identifier: MIT
// The cost of the device functions on a real shared bench (a temporary OLVANE_BENCH file):
// DIO_ReadAll above all, which the panel calls every millisecond; and a write that is a
// change of a level, which the bench also appends to the board's change log.
#include "TemporaryBench.h"

#include <OLVANE.h>

#include <benchmark/benchmark.h>

namespace {

// The timed calls' statuses are not looked at: TemporaryBench has seen board 0 on the bench,
// and a test of each status would be part of the figure. DoNotOptimize keeps each call.
void BM_DIO_ReadAll(benchmark::State &state) {
    uint8_t levels[OLVANE_PORT_COUNT];
    for (auto _ : state) {
        benchmark::DoNotOptimize(DIO_ReadAll(0, levels));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DIO_ReadAll);

void BM_DIO_ReadAll_DefaultIndex(benchmark::State &state) {
    uint8_t levels[OLVANE_PORT_COUNT];
    for (auto _ : state) {
        benchmark::DoNotOptimize(DIO_ReadAll(OLVANE_DEFAULT_DEVICE_INDEX, levels));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DIO_ReadAll_DefaultIndex);

void BM_DIO_Write1(benchmark::State &state) {
    int32_t line = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DIO_Write1(0, line, line & 1));
        line = (line + 1) % static_cast<int32_t>(OLVANE_LINE_COUNT);
    }
}
BENCHMARK(BM_DIO_Write1);

// A write that changes a level (port A0 an output): the change goes into the board's log.
void BM_DIO_Write1_Logged(benchmark::State &state) {
    const uint16_t outputs = 1;
    const uint8_t latches[OLVANE_PORT_COUNT] = {};
    if (DIO_Configure(0, 0, &outputs, latches) != OLVANE_OK) {
        state.SkipWithError("cannot make port A0 an output");
        return;
    }
    int32_t level = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DIO_Write1(0, 0, level));
        level ^= 1;
    }
    const uint16_t inputs = 0;
    if (DIO_Configure(0, 0, &inputs, latches) != OLVANE_OK) {
        state.SkipWithError("cannot make port A0 an input again");
    }
}
BENCHMARK(BM_DIO_Write1_Logged);

void BM_GetDevices(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetDevices());
    }
}
BENCHMARK(BM_GetDevices);

} // namespace

int main(int argc, char **argv) {
    try {
        TemporaryBench bench;
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            return 1;
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "benchmark_olvane: %s\n", error.what());
        return 1;
    }
}
