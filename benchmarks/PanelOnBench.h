// SPDX-License-Identifier: MIT
// The real main window on the offscreen platform over the real device library, with a
// simulated bench of its own whose inputs the benchmark drives directly, as olvanectl
// would, but without starting a process for each change.
#pragma once

#include "MainUnit.h"

#include <QApplication>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace olvane::bench {
class BenchMapping;
}

class PanelOnBench {
public:
    // Call before anything else in main(): the library opens the bench that OLVANE_BENCH
    // names at its first call, which the window's start-up makes.
    PanelOnBench(int &argc, char **argv);
    ~PanelOnBench();
    PanelOnBench(const PanelOnBench &) = delete;
    PanelOnBench &operator=(const PanelOnBench &) = delete;

    TMainForm &Window() const { return *window; }
    // Drives the eight input lines of a port of board 0 from outside.
    void SetInputs(size_t port, uint8_t levels);
    uint8_t Inputs(size_t port) const;
    // Paints whatever the window has pending, so that the next tick starts from a window
    // with nothing left to draw.
    static void FlushPaints();

private:
    std::string directory;
    std::unique_ptr<QApplication> application;
    std::unique_ptr<TMainForm> window;
    // The bench that the library works on, mapped a second time to drive its inputs.
    std::unique_ptr<olvane::bench::BenchMapping> bench;
};
