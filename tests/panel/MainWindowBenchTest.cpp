// SPDX-License-Identifier: MIT
// The main window on the real device library over a simulated bench of its own, driven
// and inspected from outside with olvanectl, as an engineer at a rig would see it.
#include "DetectUnit.h"
#include "IndicatorPictures.h"
#include "MainUnit.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

class MainWindowOnBenchTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(benchDirectory.isValid());
        // Each test on a bench of its own, on which the default index starts unbound.
        qputenv("OLVANE_BENCH", benchDirectory.filePath("bench").toUtf8());
    }

    void OpenWindow() {
        window = std::make_unique<TMainForm>();
        // The test runs each poll itself, so every look follows a known read.
        window->ReadTime->SetEnabled(false);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    static QByteArray Olvanectl(const QStringList &arguments) {
        QProcess process;
        process.start(QStringLiteral(OLVANECTL_PROGRAM), arguments);
        EXPECT_TRUE(process.waitForFinished(60000)) << arguments.join(' ').toStdString();
        EXPECT_EQ(process.exitCode(), 0) << arguments.join(' ').toStdString() << ": "
                                         << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    }

    static QJsonObject Board(int slot) {
        const QJsonDocument status = QJsonDocument::fromJson(
            Olvanectl({QStringLiteral("status"), QStringLiteral("--json")}));
        return status.object().value("slots").toArray().at(slot).toObject();
    }
    static QJsonObject BoardZero() { return Board(0); }
    static int ReadsOf(int slot) {
        return Board(slot).value("counts").toObject().value("DIO_ReadAll").toInt();
    }

    void Tick() { window->ReadTimeTimer(window->ReadTime); }

    // Acts once on the device selection dialog as soon as it runs modally: start-up shows
    // it from inside the window's constructor.
    void WhenTheDialogRuns(std::function<void(TDetectForm &)> act) {
        QObject::connect(&dialogDriver, &QTimer::timeout, [this, act = std::move(act)] {
            if (auto *dialog = qobject_cast<TDetectForm *>(QApplication::activeModalWidget())) {
                dialogDriver.stop();
                act(*dialog);
            }
        });
        dialogDriver.start(5);
    }
    static QStringList DeviceLines(const TDetectForm &dialog) {
        QStringList lines;
        for (int line = 0; line < dialog.DeviceList->count(); ++line) {
            lines << dialog.DeviceList->item(line)->text();
        }
        return lines;
    }

    QTemporaryDir benchDirectory;
    QTimer dialogDriver;
    std::unique_ptr<TMainForm> window;
};

TEST_F(MainWindowOnBenchTest, OutputsClicksAndTristateShowAtTheNextPoll) {
    OpenWindow();
    EXPECT_EQ(DeviceIndex, -3);
    EXPECT_TRUE(window->findChildren<QDialog *>().isEmpty());
    Olvanectl({"input", "0", "--port", "A0", "0x5a"});
    Tick();
    EXPECT_EQ(PortA0AsShown(), 0x5A);

    // An output port starts with all eight lines high.
    QTest::mouseClick(window->OutButton1A, Qt::LeftButton);
    QJsonObject board = BoardZero();
    EXPECT_EQ(board.value("directions").toArray().at(0).toString(), "out");
    EXPECT_EQ(board.value("levels").toArray().at(0).toInt(), 0xFF);
    Tick();
    EXPECT_EQ(PortA0AsShown(), 0xFF);

    // A click drives its line to the opposite of what was read.
    TImageControl *lineTwo = window->findChild<TImageControl *>("Image3");
    QTest::mouseClick(lineTwo, Qt::LeftButton);
    board = BoardZero();
    EXPECT_EQ(board.value("levels").toArray().at(0).toInt(), 0xFB);
    Tick();
    EXPECT_EQ(PortA0AsShown(), 0xFB);
    QTest::mouseClick(lineTwo, Qt::LeftButton);
    Tick();
    EXPECT_EQ(PortA0AsShown(), 0xFF);
    QTest::mouseClick(lineTwo, Qt::LeftButton);
    Tick();
    EXPECT_EQ(PortA0AsShown(), 0xFB);

    // Tristated outputs let the input drive show again; releasing tristate drives the
    // port with the levels last read.
    QTest::mouseClick(window->TristateButton, Qt::LeftButton);
    EXPECT_TRUE(BoardZero().value("tristate").toBool());
    Tick();
    EXPECT_EQ(PortA0AsShown(), 0x5A);
    QTest::mouseClick(window->TristateButton, Qt::LeftButton);
    Tick();
    EXPECT_EQ(PortA0AsShown(), 0x5A);
    EXPECT_EQ(BoardZero().value("latches").toArray().at(0).toInt(), 0x5A);

    // Back to an input: the port shows its input drive.
    Olvanectl({"input", "0", "--port", "A0", "0x0f"});
    QTest::mouseClick(window->OutButton1A, Qt::LeftButton);
    EXPECT_EQ(BoardZero().value("directions").toArray().at(0).toString(), "in");
    Tick();
    EXPECT_EQ(PortA0AsShown(), 0x0F);
}

// Bound to the default index, the panel keeps reading its board when another is
// plugged in, shows "no reading" while its board is away, and its levels once it is back.
TEST_F(MainWindowOnBenchTest, StaysWithItsBoardAsBoardsComeAndGo) {
    OpenWindow();
    ASSERT_EQ(DeviceIndex, -3);
    Olvanectl({"input", "0", "--port", "A0", "0x5a"});
    Tick();
    ASSERT_EQ(PortA0AsShown(), 0x5A);

    Olvanectl({"plug", "1"});
    Olvanectl({"input", "1", "--port", "A0", "0x33"});
    const int readsBefore = ReadsOf(0);
    for (int tick = 0; tick < 5; ++tick) {
        Tick();
    }
    EXPECT_EQ(ReadsOf(0), readsBefore + 5) << "a second board stopped the reads of the first";
    EXPECT_EQ(ReadsOf(1), 0);
    EXPECT_EQ(PortA0AsShown(), 0x5A);
    EXPECT_EQ(IndicatorsShowingNoReading(), 0);

    Olvanectl({"unplug", "0"});
    Tick();
    EXPECT_EQ(IndicatorsShowingNoReading(), 48);
    Tick();
    EXPECT_EQ(IndicatorsShowingNoReading(), 48);
    EXPECT_EQ(ReadsOf(1), 0) << "the other board was read in its place";

    Olvanectl({"plug", "0"});
    Olvanectl({"input", "0", "--port", "A0", "0xc3"});
    Tick();
    EXPECT_EQ(IndicatorsShowingNoReading(), 0);
    EXPECT_EQ(PortA0AsShown(), 0xC3);
}

// With two boards at the start the default index names no board: the dialog asks which,
// as it always has, and the panel then reads the chosen one.
TEST_F(MainWindowOnBenchTest, TwoBoardsAtTheStartBringUpTheDialog) {
    Olvanectl({"plug", "1"});
    Olvanectl({"input", "1", "--port", "A0", "0x96"});
    QStringList lines;
    WhenTheDialogRuns([&lines](TDetectForm &dialog) {
        lines = DeviceLines(dialog);
        dialog.DeviceList->setCurrentRow(1);
        dialog.GoButton->click();
    });
    OpenWindow();

    const QString boardName = QStringLiteral("Marrowgate 48-line DIO (simulated)");
    EXPECT_EQ(lines, QStringList({"0: " + boardName, "1: " + boardName,
                                  "2: <no device at this index>", "3: <no device at this index>",
                                  "4: <no device at this index>", "5: <no device at this index>",
                                  "6: <no device at this index>", "7: <no device at this index>"}));
    EXPECT_EQ(DeviceIndex, 1);
    Tick();
    EXPECT_EQ(PortA0AsShown(), 0x96);
    EXPECT_EQ(ReadsOf(0), 0);
}

// A bench file that the library cannot use (here an empty one) lists no board, as an empty
// bench would: the panel says on standard error which it is, as marrowgate-dio list does,
// and the dialog comes up as it always has.
TEST_F(MainWindowOnBenchTest, AnUnusableBenchIsNamedOnStandardErrorBesideTheDialog) {
    QFile bench(benchDirectory.filePath("bench"));
    ASSERT_TRUE(bench.open(QIODevice::WriteOnly));
    bench.close();
    QStringList lines;
    QString status;
    WhenTheDialogRuns([&lines, &status](TDetectForm &dialog) {
        lines = DeviceLines(dialog);
        status = dialog.StatusMemo->toPlainText();
        dialog.close();
    });
    testing::internal::CaptureStderr();
    window = std::make_unique<TMainForm>();
    const QString standardError = QString::fromStdString(testing::internal::GetCapturedStderr());

    EXPECT_TRUE(window->Declined());
    EXPECT_EQ(standardError.split('\n').filter(QRegularExpression("^marrowgate-panel:")),
              QStringList({"marrowgate-panel: the board library is unusable: DIO_Configure on -3: "
                           "no bench (1); run 'olvanectl status' for the reason"}))
        << standardError.toStdString();
    EXPECT_EQ(lines.size(), 8);
    EXPECT_EQ(lines.filter("<no device at this index>").size(), 8) << lines.join('|').toStdString();
    EXPECT_TRUE(status.startsWith("No compatible devices found")) << status.toStdString();
}

} // namespace
