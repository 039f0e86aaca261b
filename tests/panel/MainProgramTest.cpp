// SPDX-License-Identifier: MIT
// The program's entry run as a real process against the test double: how it ends.
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

// Each test names a scenario, hands it to a child process through the environment, and compares
// how the child ended and what it printed with exact expected values. The defaults describe a
// crash, so a child that can't start or doesn't finish in time fails the checks.
struct ProgramRun {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString report;
};

ProgramRun RunScriptedPanel(const QString &script) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PANEL_SCRIPT", script);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    // Errors go straight to the test's own output, which keeps the captured text down to the
    // report.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(SCRIPTED_PANEL_PROGRAM), {});
    ProgramRun run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Waits for the killed child to end before its QProcess is destroyed.
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    // Trimming drops the final line break, which would otherwise defeat the exact comparison.
    run.report = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return run;
}

TEST(MainProgram, EndsWithStatusZeroWithoutShowingTheWindowWhenTheDialogIsClosed) {
    const ProgramRun run = RunScriptedPanel("declined");
    EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.report.toStdString(),
              "configures=1 polled=0 calls_after_close=0 shown=0 bitmaps_freed=1");
}

TEST(MainProgram, EndsWithStatusZeroAndNoDeviceCallWhenTheWindowIsClosed) {
    const ProgramRun run = RunScriptedPanel("close");
    EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.report.toStdString(),
              "configures=1 polled=1 calls_after_close=0 shown=1 bitmaps_freed=1");
}

} // namespace
