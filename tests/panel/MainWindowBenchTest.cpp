// The main window on the real device library over a simulated bench of its own, driven
// and inspected from outside with olvanectl, as an engineer at a rig would see it.
#include "MainUnit.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class MainWindowOnBenchTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(benchDirectory.isValid());
        // Before the first library call of the process: the library opens its bench once.
        qputenv("OLVANE_BENCH", benchDirectory.filePath("bench").toUtf8());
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

    static QJsonObject BoardZero() {
        const QJsonDocument status = QJsonDocument::fromJson(
            Olvanectl({QStringLiteral("status"), QStringLiteral("--json")}));
        return status.object().value("slots").toArray().at(0).toObject();
    }

    // Port A0's byte as the eight indicators of Image1 to Image8 show it; -1 when one of
    // them shows neither level picture.
    int PortA0AsShown() const {
        const QImage low = LevelBitmaps[0]->toImage();
        const QImage high = LevelBitmaps[1]->toImage();
        int shown = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const auto *indicator =
                window->findChild<TImageControl *>(QString("Image%1").arg(bit + 1));
            const QImage picture = indicator->Picture().toImage();
            if (picture == high) {
                shown |= 1 << bit;
            } else if (picture != low) {
                return -1;
            }
        }
        return shown;
    }

    void Tick() { window->ReadTimeTimer(window->ReadTime); }

    QTemporaryDir benchDirectory;
    std::unique_ptr<TMainForm> window;
};

TEST_F(MainWindowOnBenchTest, OutputsClicksAndTristateShowAtTheNextPoll) {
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
    QTest::mouseClick(window->Image3, Qt::LeftButton);
    board = BoardZero();
    EXPECT_EQ(board.value("levels").toArray().at(0).toInt(), 0xFB);
    Tick();
    EXPECT_EQ(PortA0AsShown(), 0xFB);
    QTest::mouseClick(window->Image3, Qt::LeftButton);
    Tick();
    EXPECT_EQ(PortA0AsShown(), 0xFF);
    QTest::mouseClick(window->Image3, Qt::LeftButton);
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

} // namespace
