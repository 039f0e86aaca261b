// SPDX-License-Identifier: MIT
#include "PanelOnBench.h"

#include <BenchFile.h>
#include <BenchLock.h>

#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

PanelOnBench::PanelOnBench(int &argc, char **argv) {
    std::string pattern = std::filesystem::temp_directory_path() / "panel-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    directory = pattern;
    const std::string benchPath = directory + "/bench";
    setenv("OLVANE_BENCH", benchPath.c_str(), 1);
    // The figures are of the widgets themselves, not of a display server.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application = std::make_unique<QApplication>(argc, argv);

    window = std::make_unique<TMainForm>();
    // The benchmark runs each tick itself unless it turns the timer back on.
    window->ReadTime->SetEnabled(false);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        throw std::runtime_error("the main window was never exposed");
    }
    // The first tick draws all 48; every tick after it is a plain one.
    window->ReadTimeTimer(window->ReadTime);
    FlushPaints();

    auto opened = olvane::bench::openBench(olvane::bench::BenchLocation::forFile(benchPath), false);
    if (!opened) {
        throw std::runtime_error("cannot open the bench " + benchPath + ": " +
                                 opened.error().detail);
    }
    bench = std::make_unique<olvane::bench::BenchMapping>(std::move(opened->mapping));
}

PanelOnBench::~PanelOnBench() {
    window.reset();
    application.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

// Board 0's inputs change under the bench's lock, as olvanectl input changes them.
void PanelOnBench::SetInputs(size_t port, uint8_t levels) {
    auto lock = olvane::bench::BenchLock::acquire(bench->layout());
    if (!lock) {
        throw std::runtime_error("cannot take the bench's lock");
    }
    olvane::bench::SlotChange change(*lock, 0);
    change.board().inputs[port] = levels;
    change.commit();
}

uint8_t PanelOnBench::Inputs(size_t port) const {
    auto lock = olvane::bench::BenchLock::acquire(bench->layout());
    if (!lock) {
        throw std::runtime_error("cannot take the bench's lock");
    }
    return bench->layout().slots[0].board.inputs[port];
}

void PanelOnBench::FlushPaints() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}
