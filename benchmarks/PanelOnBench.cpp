#include "PanelOnBench.h"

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

    inputs = std::make_unique<BenchInputs>(benchPath);
}

PanelOnBench::~PanelOnBench() {
    window.reset();
    application.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

void PanelOnBench::SetInputs(size_t port, uint8_t levels) {
    inputs->Set(port, levels);
}

uint8_t PanelOnBench::Inputs(size_t port) const {
    return inputs->Get(port);
}

void PanelOnBench::FlushPaints() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}
