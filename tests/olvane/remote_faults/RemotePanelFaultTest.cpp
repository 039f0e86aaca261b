// SPDX-License-Identifier: MIT
// The panel polling a remote board whose gateway is stopped (SIGSTOP) or killed (SIGKILL):
// its indicators show "no reading" within 200 ms, the window keeps responding meanwhile
// (a poll blocks for one call's bound at most), and the board's levels are back within a
// second of the gateway answering again (SIGCONT, or started again on its port).
//
// The real main window on Qt's offscreen platform, with its own 1 ms poll, over the real
// library; bench G is served by a real marrowgate-modbus, bench C holds G's board as a
// remote one. The timing checks hold in the normal build (the test runs alone); under the
// sanitizers only what the window shows is checked. The figures are printed.
#include "IndicatorPictures.h"
#include "MainUnit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr bool kTimed = TIMED_CHECKS != 0;
constexpr qint64 kNoReadingWithinMs = 200;
constexpr qint64 kRecoveryWithinMs = 1000;
constexpr qint64 kCallBoundMs = 50;
constexpr qint64 kSchedulingMs = 15; // what a 2-core machine may add at any point
constexpr qint64 kWaitMs = 10000;    // the bound on every wait for a process or a picture
constexpr int kLevelsA0 = 0x5A;

enum class Fault { Stop, Kill };

// marrowgate-modbus in the background on bench G, its standard error into a file.
class Gateway {
public:
    Gateway(const QString &bench, const QString &log, int port) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("OLVANE_BENCH"));
        process_.setProcessEnvironment(environment);
        process_.setStandardErrorFile(log);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(QStringLiteral(MARROWGATE_MODBUS_PROGRAM),
                       {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                        QStringLiteral("--bench"), bench});
        const QRegularExpression listening(
            QStringLiteral("^marrowgate-modbus: listening on 127\\.0\\.0\\.1:(\\d+)$"),
            QRegularExpression::MultilineOption);
        QElapsedTimer waited;
        waited.start();
        while (port_ == 0 && waited.elapsed() < kWaitMs &&
               process_.state() != QProcess::NotRunning) {
            QFile file(log);
            if (file.open(QIODevice::ReadOnly)) {
                const QRegularExpressionMatch match =
                    listening.match(QString::fromUtf8(file.readAll()));
                port_ = match.hasMatch() ? match.captured(1).toInt() : 0;
            }
            QTest::qSleep(5);
        }
    }
    Q_DISABLE_COPY_MOVE(Gateway)
    ~Gateway() {
        // A stopped gateway ends on SIGKILL as well.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(static_cast<int>(kWaitMs));
        }
    }

    int Port() const { return port_; }
    void Signal(int number) {
        ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), number), 0);
    }
    void WaitForEnd() { ASSERT_TRUE(process_.waitForFinished(static_cast<int>(kWaitMs))); }

private:
    QProcess process_;
    int port_ = 0;
};

class RemotePanelFaultTest : public testing::TestWithParam<Fault> {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory.isValid());
        Olvanectl(BenchG(), {"reset"});
        Olvanectl(BenchG(), {"input", "0", "--port", "A0", QString::number(kLevelsA0)});
        StartGateway(0);
        ASSERT_NE(gateway->Port(), 0) << "the gateway did not start";
        Olvanectl(BenchC(), {"reset"});
        Olvanectl(BenchC(), {"unplug", "0"});
        Olvanectl(BenchC(),
                  {"plug", "0", "--remote", QStringLiteral("127.0.0.1:%1/1").arg(gateway->Port())});
        qputenv("OLVANE_BENCH", BenchC().toUtf8());
    }

    QString BenchG() const { return directory.filePath(QStringLiteral("G")); }
    QString BenchC() const { return directory.filePath(QStringLiteral("C")); }

    void StartGateway(int port) {
        gateway.reset();
        gateway = std::make_unique<Gateway>(
            BenchG(), directory.filePath(QStringLiteral("gateway.err")), port);
    }

    static void Olvanectl(const QString &bench, const QStringList &arguments) {
        QProcess process;
        process.start(QStringLiteral(OLVANECTL_PROGRAM), QStringList{"--bench", bench} + arguments);
        ASSERT_TRUE(process.waitForFinished(static_cast<int>(kWaitMs)))
            << arguments.join(' ').toStdString();
        ASSERT_EQ(process.exitCode(), 0) << arguments.join(' ').toStdString() << ": "
                                         << process.readAllStandardError().toStdString();
    }

    // Runs the window's event loop, its poll included, until shown() or kWaitMs; returns
    // the milliseconds it took (or -1), and the longest that the loop was held by anything
    // (a poll waiting on the network) in longestStallMs.
    template <typename Condition> qint64 RunUntil(Condition shown, qint64 &longestStallMs) {
        QElapsedTimer elapsed;
        elapsed.start();
        qint64 previous = 0;
        while (elapsed.elapsed() < kWaitMs) {
            if (shown()) {
                return elapsed.elapsed();
            }
            QTest::qWait(1);
            const qint64 now = elapsed.elapsed();
            longestStallMs = std::max(longestStallMs, now - previous);
            previous = now;
        }
        return -1;
    }

    QTemporaryDir directory;
    std::unique_ptr<Gateway> gateway;
};

TEST_P(RemotePanelFaultTest, ShowsNoReadingAtOnceAndTheLevelsAgainOnRecovery) {
    TMainForm window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    qint64 stallMs = 0;
    ASSERT_GE(RunUntil([&] { return PortA0AsShown() == kLevelsA0; }, stallMs), 0)
        << "the remote board's levels never showed";

    const int port = gateway->Port();
    const char *name = GetParam() == Fault::Stop ? "SIGSTOP" : "SIGKILL";
    if (GetParam() == Fault::Stop) {
        gateway->Signal(SIGSTOP);
    } else {
        gateway->Signal(SIGKILL);
        gateway->WaitForEnd();
    }
    stallMs = 0;
    const qint64 noReadingMs =
        RunUntil([&] { return IndicatorsShowingNoReading() == 48; }, stallMs);
    ASSERT_GE(noReadingMs, 0) << "no reading never showed";
    // Long enough for two tries at a new connection: the window keeps showing no reading,
    // and keeps responding.
    QElapsedTimer away;
    away.start();
    RunUntil([&] { return away.elapsed() >= 1200; }, stallMs);
    EXPECT_EQ(IndicatorsShowingNoReading(), 48);

    if (GetParam() == Fault::Stop) {
        gateway->Signal(SIGCONT);
    } else {
        StartGateway(port);
        ASSERT_EQ(gateway->Port(), port) << "the gateway did not start again on its port";
    }
    qint64 recoveryStallMs = 0;
    const qint64 recoveryMs =
        RunUntil([&] { return IndicatorsShowingNoReading() == 0 && PortA0AsShown() == kLevelsA0; },
                 recoveryStallMs);
    ASSERT_GE(recoveryMs, 0) << "the levels never showed again";

    std::printf("panel, %s: no reading after %lld ms, the event loop held at most %lld ms while "
                "the gateway was away; the levels again %lld ms after it answered\n",
                name, static_cast<long long>(noReadingMs), static_cast<long long>(stallMs),
                static_cast<long long>(recoveryMs));
    std::fflush(stdout);
    if (kTimed) {
        EXPECT_LE(noReadingMs, kNoReadingWithinMs);
        EXPECT_LE(stallMs, kCallBoundMs + kSchedulingMs) << "a poll blocked longer than a call may";
        EXPECT_LE(recoveryMs, kRecoveryWithinMs);
    }
}

INSTANTIATE_TEST_SUITE_P(GatewayFaults, RemotePanelFaultTest,
                         testing::Values(Fault::Stop, Fault::Kill),
                         [](const testing::TestParamInfo<Fault> &fault) {
                             return std::string(fault.param == Fault::Stop ? "Stopped" : "Killed");
                         });

} // namespace
