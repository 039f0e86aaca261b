// SPDX-License-Identifier: MIT
// marrowgate-panel: a live test panel for the Marrowgate USB digital I/O board.
#include "MainUnit.h"
#include "PanelCommandLine.h"

#include <QApplication>

int main(int argc, char **argv) {
    // Before QApplication, which needs a display and is followed by the start-up's
    // configuration of the board: a question or a mistyped option must do neither.
    if (const std::optional<int> answered = AnswerCommandLine(argc, argv)) {
        return *answered;
    }
    QApplication application(argc, argv);
    TMainForm mainWindow;
    // Start-up ends the program when no board is chosen; then nothing is shown or run.
    if (!mainWindow.Declined()) {
        mainWindow.show();
        QApplication::exec();
    }
    return 0;
}
