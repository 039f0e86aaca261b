// SPDX-License-Identifier: MIT
// Linked with the program's own entry and the test double, this scripts one run of the
// whole program and reports it on standard output when the process ends:
//   PANEL_SCRIPT=declined  the first configuration fails and the user closes the dialog;
//   PANEL_SCRIPT=close     start-up succeeds and the user closes the main window after a
//                          few polls.
#include "MainUnit.h"
#include "OlvaneDouble.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using olvane_double::Call;
using olvane_double::Function;

// Plain data only: the report runs at exit, after the application object has gone.
bool Declined = false;
bool MainWindowShown = false;
int Reads = 0;
bool Closed = false;
size_t CallsAtClose = 0;

class ShowWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show && watched->objectName() == "MainForm") {
            MainWindowShown = true;
        }
        return false;
    }
};

void Report() {
    size_t configures = 0;
    for (const Call &call : olvane_double::calls()) {
        configures += call.function == Function::DIO_Configure ? 1 : 0;
    }
    std::printf("configures=%zu polled=%d calls_after_close=%zu shown=%d bitmaps_freed=%d\n",
                configures, Reads >= 5 ? 1 : 0,
                Closed ? olvane_double::calls().size() - CallsAtClose : 0, MainWindowShown ? 1 : 0,
                std::all_of(LevelBitmaps.begin(), LevelBitmaps.end(),
                            [](const QPixmap *bitmap) { return bitmap == nullptr; })
                    ? 1
                    : 0);
    std::fflush(stdout);
}

void CloseTheDialogOnceItRuns() {
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            poll->stop();
            dialog->close();
        }
    });
    poll->start(5);
}

void OnCall(const Call &call) {
    if (Declined && call.function == Function::DIO_Configure) {
        CloseTheDialogOnceItRuns();
    }
    if (!Declined && call.function == Function::DIO_ReadAll && ++Reads == 5) {
        QTimer::singleShot(0, MainForm, [] {
            Closed = true;
            CallsAtClose = olvane_double::calls().size();
            MainForm->close();
        });
    }
}

// Runs as the application object is made, before the main window exists.
void ScriptTheRun() {
    const char *scenario = std::getenv("PANEL_SCRIPT");
    Declined = scenario != nullptr && std::strcmp(scenario, "declined") == 0;
    if (Declined) {
        olvane_double::script().configureResults = {OLVANE_ERROR_NO_UNIQUE_DEVICE};
        olvane_double::script().deviceMask = 0b11;
    }
    olvane_double::script().onCall = OnCall;
    qApp->installEventFilter(new ShowWatcher(qApp));
    std::atexit(Report);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(ScriptTheRun)
