// SPDX-License-Identifier: MIT
// marrowgate-panel: a live test panel for the Marrowgate USB digital I/O board.
#include "MainUnit.h"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    TMainForm mainWindow;
    // Start-up ends the program when no board is chosen; then nothing is shown or run.
    if (!mainWindow.Declined()) {
        mainWindow.show();
        QApplication::exec();
    }
    return 0;
}
