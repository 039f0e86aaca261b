// SPDX-License-Identifier: MIT
// The main window against the recording test double: start-up on each of its paths, the
// level pictures, the layout, the poll and the three click handlers.
#include "DetectUnit.h"
#include "MainUnit.h"
#include "OlvaneDouble.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using olvane_double::Call;
using olvane_double::callsOf;
using olvane_double::Function;

namespace {

// Six bytes, one for each port, with bit 0 the port's first line. Start-up is expected to send
// these bytes with its configuration, so a test that ticks with them gives the poll nothing that
// differs from PortImage.
constexpr std::array<uint8_t, 6> AllHigh{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// ---- The level pictures as the test reads them from the panel's description. ----

const QRgb Face = qRgb(132, 132, 132);
const QRgb Light = qRgb(198, 198, 198);
const QRgb Dark = qRgb(66, 66, 66);

// Builds the bare tile that the other two expected pictures are drawn on. It is raised: a border
// two pixels wide, light towards the top left and dark towards the bottom right, around a plain
// face. On its own it is the "no reading" picture.
QImage ExpectedTile() {
    QImage tile(24, 24, QImage::Format_RGB32);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            // The distance to the nearest edge, so 0 and 1 are the border. Pixel (5, 1) gives
            // min(5, 1, 18, 22) = 1 and belongs to it; (5, 2) gives 2 and is face.
            const int depth = std::min({x, y, 23 - x, 23 - y});
            QRgb colour = Face;
            if (depth < 2) {
                const int diagonal = x + y;
                // The line x + y = 23 runs from the top right corner to the bottom left one and
                // parts light from dark. (5, 1) sums to 6 and is light, (22, 10) sums to 32 and is
                // dark, and (23, 0) lies on the line and keeps the face colour.
                colour = diagonal < 23 ? Light : (diagonal > 23 ? Dark : Face);
            }
            tile.setPixel(x, y, colour);
        }
    }
    // The corner pixels come after the loop because it has already coloured them as border;
    // setting them earlier would lose them.
    for (QPoint white : {QPoint(0, 0), QPoint(1, 1)}) {
        tile.setPixel(white, qRgb(255, 255, 255));
    }
    for (QPoint black : {QPoint(22, 22), QPoint(23, 23)}) {
        tile.setPixel(black, qRgb(0, 0, 0));
    }
    return tile;
}

// The tile with a black ring on it, given row by row. Rows 4 to 7 and 16 to 19 have one run; rows
// 8 to 15 have two, with the hole of the ring between them. Row 11, for example, is black from 4
// to 7 and from 16 to 19.
QImage ExpectedLowPicture() {
    struct BlackRun {
        int row, first, last;
    };
    static const BlackRun runs[] = {
        {4, 9, 14}, {5, 7, 16},   {6, 6, 17},  {7, 5, 18},   {8, 5, 9},   {8, 14, 18},
        {9, 4, 8},  {9, 15, 19},  {10, 4, 7},  {10, 16, 19}, {11, 4, 7},  {11, 16, 19},
        {12, 4, 7}, {12, 16, 19}, {13, 4, 7},  {13, 16, 19}, {14, 4, 8},  {14, 15, 19},
        {15, 5, 9}, {15, 14, 18}, {16, 5, 18}, {17, 6, 17},  {18, 7, 16}, {19, 9, 14},
    };
    QImage picture = ExpectedTile();
    for (const BlackRun &run : runs) {
        // Both ends of a run are included: {4, 9, 14} blackens six pixels of row 4.
        for (int x = run.first; x <= run.last; ++x) {
            picture.setPixel(x, run.row, qRgb(0, 0, 0));
        }
    }
    return picture;
}

// The tile with a red cross on it, made of two bars that overlap in the middle. QRect takes left,
// top, width and height, so the upright bar covers columns 10 to 13 and rows 4 to 19, and the
// other bar covers the same ranges with rows and columns exchanged.
QImage ExpectedHighPicture() {
    QImage picture = ExpectedTile();
    const QRect upright(10, 4, 4, 16);
    const QRect across(4, 10, 16, 4);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            if (upright.contains(x, y) || across.contains(x, y)) {
                picture.setPixel(x, y, qRgb(255, 0, 0));
            }
        }
    }
    return picture;
}

// Brings a pixmap to one known format with an alpha byte, whatever format the platform keeps it
// in, so that pixel values can be compared as plain numbers.
QImage Opaque(const QPixmap &pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Compares pixel by pixel and stops at the first difference, which it reports with its place. An
// ASSERT here leaves this helper and not the test that called it, so a loop over 48 indicators
// still goes on and names each one that is wrong.
void ExpectPicture(const QPixmap &actual, const QImage &expected, const std::string &what) {
    ASSERT_FALSE(actual.isNull()) << what;
    const QImage image = Opaque(actual);
    ASSERT_EQ(image.size(), QSize(24, 24)) << what;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            // The expected pixel is forced opaque, so a transparent pixel in the actual picture
            // fails even when its red, green and blue are right.
            ASSERT_EQ(image.pixel(x, y), expected.pixel(x, y) | 0xFF000000u)
                << what << " at (" << x << ", " << y << ")";
        }
    }
}

// ---- Module state and the modal dialog. ----

void ClearModuleState() {
    // These globals outlive a window, so a test would otherwise start with what the one before
    // left. The values differ from those start-up must leave (-3 for DeviceIndex, 0xFF bytes in
    // PortImage, true for RefreshAll), so the tests can tell that start-up has set them. The
    // pointers are dropped here without being deleted; the window that owned their targets is gone
    // by then, through TearDown.
    DeviceIndex = 0;
    PortImage.fill(0);
    RefreshAll = false;
    LevelIndicators.fill(nullptr);
    PortButtons.fill(nullptr);
    LevelBitmaps.fill(nullptr);
}

// Acts once on the device selection dialog as soon as it runs modally; start-up shows it
// from inside the main window's constructor.
class DialogDriver {
public:
    // Has to be created before the window, because the window's constructor does not return while
    // the dialog is open. The dialog's own event loop delivers this timer's ticks, and that is how
    // the action gets to run in the meantime.
    explicit DialogDriver(std::function<void(TDetectForm &)> action) : act(std::move(action)) {
        QObject::connect(&poll, &QTimer::timeout, [this] {
            if (auto *dialog = qobject_cast<TDetectForm *>(QApplication::activeModalWidget())) {
                // Stopped before the action runs, so that a dialog still modal during the action
                // is neither counted nor acted on twice. It also means that a second dialog would
                // find nobody to answer it.
                poll.stop();
                ++dialogsSeen;
                act(*dialog);
            }
        });
        poll.start(5);
    }
    // How often a dialog was found and acted on; it stays 0 when start-up shows none.
    int dialogsSeen = 0;

private:
    std::function<void(TDetectForm &)> act;
    // Declared after the action, so it is destroyed first and no tick can reach an action that is
    // already gone.
    QTimer poll;
};

// Labels and speed buttons give their caption through different calls. Any other control, such as
// an indicator, yields a null string, which compares equal to the empty caption in the layout
// table.
QString Caption(const QWidget *control) {
    if (const auto *label = qobject_cast<const QLabel *>(control)) {
        return label->text();
    }
    if (const auto *button = qobject_cast<const TSpeedButton *>(control)) {
        return button->Caption();
    }
    return {};
}

// The base of the window tests. It does not create the window itself: start-up runs inside the
// constructor, so a test first has to script the library's answers and, where a dialog is due, set
// up its driver.
class MainFormTest : public testing::Test {
protected:
    void SetUp() override {
        olvane_double::reset();
        ClearModuleState();
    }
    // Destroys the window here and not with the fixture's members, since members of a derived
    // fixture, such as the paint counter, would be destroyed before this one.
    void TearDown() override { window.reset(); }

    // A control of the window's layout, by its name there.
    template <typename Control> Control *Named(const QString &name) const {
        // Null when no child has both this name and this type.
        return window->findChild<Control *>(name);
    }

    std::unique_ptr<TMainForm> window;
};

// ---- Start-up. ----

TEST_F(MainFormTest, StartsOnTheDefaultDeviceWithOneConfigurationAndNoDialog) {
    // Both flags start as the opposite of what the test expects, so it fails if the callback never
    // runs.
    bool timerActiveAtConfigure = true;
    bool tablesEmptyAtConfigure = false;
    olvane_double::script().onCall = [&](const Call &call) {
        if (call.function == Function::DIO_Configure) {
            // The callback runs inside the window's constructor, when the fixture's pointer is not
            // yet assigned. The window can be reached only through the global MainForm, which
            // therefore has to be set before the first configuration.
            timerActiveAtConfigure = MainForm->ReadTime->Enabled();
            tablesEmptyAtConfigure = LevelIndicators[0] == nullptr && PortButtons[0] == nullptr;
        }
    };
    window = std::make_unique<TMainForm>();

    // Asserted and not merely expected, because the next line takes the first element.
    ASSERT_EQ(olvane_double::calls().size(), 1u);
    const Call &configure = olvane_double::calls()[0];
    EXPECT_EQ(configure.function, Function::DIO_Configure);
    EXPECT_EQ(configure.deviceIndex, -3);
    EXPECT_EQ(configure.tristate, 0);
    EXPECT_EQ(configure.directionMask, 0);
    EXPECT_EQ(configure.data, AllHigh);
    // The bytes must be passed from PortImage itself, not from a copy, while the direction mask
    // must come from somewhere else than PortImage.
    EXPECT_EQ(configure.dataAddress, PortImage.data());
    EXPECT_NE(configure.maskAddress, nullptr);
    EXPECT_NE(configure.maskAddress, static_cast<const void *>(&PortImage));
    EXPECT_FALSE(timerActiveAtConfigure);
    EXPECT_TRUE(tablesEmptyAtConfigure);

    EXPECT_EQ(MainForm, window.get());
    EXPECT_EQ(DeviceIndex, -3);
    EXPECT_FALSE(window->Declined());
    EXPECT_TRUE(window->findChildren<QDialog *>().isEmpty());
    EXPECT_TRUE(RefreshAll);
    EXPECT_TRUE(window->ReadTime->Enabled());
    EXPECT_EQ(window->ReadTime->Interval(), 1);

    // Start-up fills the table but leaves the indicators blank. It is RefreshAll, still true here,
    // that makes the first poll give all of them a picture.
    for (int line = 0; line < 48; ++line) {
        const auto *indicator =
            window->findChild<TImageControl *>(QString("Image%1").arg(line + 1));
        EXPECT_EQ(LevelIndicators[static_cast<size_t>(line)], indicator) << "line " << line;
        EXPECT_TRUE(indicator->Picture().isNull()) << "line " << line;
    }
    // A button's index in this table is also its port's bit in the direction mask: OutButton2C is
    // at index 5, and the toggle test expects 0b100000 for it.
    const std::array<TSpeedButton *, 6> portOrder{window->OutButton1A, window->OutButton1B,
                                                  window->OutButton1C, window->OutButton2A,
                                                  window->OutButton2B, window->OutButton2C};
    EXPECT_EQ(PortButtons, portOrder);
    for (const TSpeedButton *button : window->findChildren<TSpeedButton *>()) {
        EXPECT_FALSE(button->Down()) << button->objectName().toStdString();
    }
    ASSERT_NE(LevelBitmaps[0], nullptr);
    ASSERT_NE(LevelBitmaps[1], nullptr);
    ASSERT_NE(LevelBitmaps[2], nullptr);
    ExpectPicture(*LevelBitmaps[0], ExpectedLowPicture(), "low picture");
    ExpectPicture(*LevelBitmaps[1], ExpectedHighPicture(), "high picture");
    ExpectPicture(*LevelBitmaps[2], ExpectedTile(), "no-reading picture");
    for (const QPixmap *bitmap : LevelBitmaps) {
        EXPECT_FALSE(bitmap->hasAlphaChannel());
    }

    window.reset();
    // Compares with a value-initialised array, so each of the pointers has to be null once the
    // window is gone.
    EXPECT_EQ(LevelBitmaps, decltype(LevelBitmaps){});
    EXPECT_EQ(olvane_double::calls().size(), 1u) << "destroying the window calls the library";
}

// The timer keeps ticking through the event loop, and every tick polls the board.
TEST_F(MainFormTest, ReadTimeRepeatsAndEachTickReadsTheBoard) {
    window = std::make_unique<TMainForm>();
    // Three reads show that the timer repeats and does not fire just once. Ten seconds is only the
    // limit for a slow machine; the wait ends as soon as the third read is recorded.
    ASSERT_TRUE(QTest::qWaitFor([] { return callsOf(Function::DIO_ReadAll).size() >= 3; }, 10000));
    for (const Call &read : callsOf(Function::DIO_ReadAll)) {
        EXPECT_EQ(read.deviceIndex, -3);
    }
    EXPECT_FALSE(RefreshAll) << "the first tick redraws everything and clears the flag";
    EXPECT_FALSE(LevelIndicators[0]->Picture().isNull());
}

// After a refused first configuration the user picks a board; whatever the second
// configuration answers, the window runs on that board.
class ChosenDeviceTest : public MainFormTest, public testing::WithParamInterface<uint32_t> {};

// The first scripted result refuses the default device, which brings up the dialog, and the second
// is the test's parameter. Everything expected after that is the same for both parameters, so a
// failing second configuration must not stop start-up or open the dialog again.
TEST_P(ChosenDeviceTest, ConfiguresTheChosenDeviceAlikeAndRuns) {
    olvane_double::script().configureResults = {OLVANE_ERROR_NO_UNIQUE_DEVICE, GetParam()};
    // Bits 0, 2 and 5 are set, so three boards are present. The test picks row 5 and expects
    // device index 5: a row's number is the index itself, not a count of the boards present, by
    // which that board would be row 2.
    olvane_double::script().deviceMask = 0b0010'0101;
    const QWidget *owner = nullptr;
    // The owner is noted while the dialog is open, because the dialog must be gone by the time the
    // constructor returns.
    DialogDriver driver([&owner](TDetectForm &dialog) {
        owner = dialog.parentWidget();
        dialog.DeviceList->setCurrentRow(5);
        dialog.GoButton->click();
    });
    window = std::make_unique<TMainForm>();

    EXPECT_EQ(driver.dialogsSeen, 1);
    EXPECT_EQ(owner, window.get());
    EXPECT_FALSE(window->Declined());
    EXPECT_EQ(DeviceIndex, 5);
    const auto configures = callsOf(Function::DIO_Configure);
    ASSERT_EQ(configures.size(), 2u);
    EXPECT_EQ(configures[0].deviceIndex, -3);
    EXPECT_EQ(configures[1].deviceIndex, 5);
    EXPECT_EQ(configures[1].tristate, 0);
    EXPECT_EQ(configures[1].directionMask, 0);
    EXPECT_EQ(configures[1].maskAddress, configures[0].maskAddress);
    EXPECT_EQ(configures[1].data, AllHigh);
    EXPECT_EQ(configures[1].dataAddress, PortImage.data());
    // Nothing may follow the second configuration during start-up, not even a first read; reading
    // is left to the timer.
    EXPECT_EQ(olvane_double::calls().back().function, Function::DIO_Configure);
    EXPECT_TRUE(window->findChildren<TDetectForm *>().isEmpty()) << "the dialog outlives start-up";
    EXPECT_TRUE(RefreshAll);
    EXPECT_TRUE(window->ReadTime->Enabled());
    EXPECT_EQ(LevelIndicators[47], Named<TImageControl>("Image48"));

    // The event loop has not run since the constructor returned, so the timer has had no chance to
    // tick. With it switched off and the handler called directly, exactly one read is recorded.
    window->ReadTime->SetEnabled(false);
    window->ReadTimeTimer(window->ReadTime);
    const auto reads = callsOf(Function::DIO_ReadAll);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].deviceIndex, 5);
}

INSTANTIATE_TEST_SUITE_P(SecondConfigurationResult, ChosenDeviceTest,
                         testing::Values(OLVANE_OK, OLVANE_ERROR_NO_DEVICE));

// The other way out of the dialog: it is closed with no board chosen. The window object still
// exists afterwards but is marked as declined, with its timer off, its tables empty and no second
// configuration sent.
TEST_F(MainFormTest, ClosingTheDialogEndsStartUpWithTheBitmapsStillFreed) {
    olvane_double::script().configureResults = {OLVANE_ERROR_NO_UNIQUE_DEVICE};
    olvane_double::script().deviceMask = 0;
    DialogDriver driver([](TDetectForm &dialog) { dialog.close(); });
    window = std::make_unique<TMainForm>();

    EXPECT_EQ(driver.dialogsSeen, 1);
    EXPECT_TRUE(window->Declined());
    EXPECT_EQ(callsOf(Function::DIO_Configure).size(), 1u);
    EXPECT_FALSE(window->ReadTime->Enabled());
    EXPECT_FALSE(RefreshAll);
    EXPECT_EQ(LevelIndicators, decltype(LevelIndicators){});
    EXPECT_EQ(PortButtons, decltype(PortButtons){});
    EXPECT_TRUE(window->findChildren<TDetectForm *>().isEmpty());
    // On this path the three bitmaps have been allocated but not drawn. The window must still
    // release them, which the check after its destruction covers.
    for (const QPixmap *bitmap : LevelBitmaps) {
        ASSERT_NE(bitmap, nullptr);
        EXPECT_TRUE(bitmap->isNull());
    }

    // Lets the event loop run once, so that a timer left on by mistake could show itself as an
    // extra call. Destroying the window must not call the library either.
    const size_t callsBefore = olvane_double::calls().size();
    QCoreApplication::processEvents();
    window.reset();
    EXPECT_EQ(LevelBitmaps, decltype(LevelBitmaps){});
    EXPECT_EQ(olvane_double::calls().size(), callsBefore);
}

// What start-up says on standard error, of its own: its lines that name the program.
std::vector<std::string> PanelLines(const std::string &standardError) {
    // Keeps the lines that begin with the program's name and drops whatever else reached standard
    // error, such as messages of Qt or its platform plugin, which vary between machines.
    std::vector<std::string> lines;
    std::istringstream text(standardError);
    for (std::string line; std::getline(text, line);) {
        if (line.starts_with("marrowgate-panel:")) {
            lines.push_back(line);
        }
    }
    return lines;
}

struct RefusedStartCase {
    const char *name;
    uint32_t status;
    // The exact lines expected; an empty list means that start-up must say nothing of its own.
    std::vector<std::string> said;
};

class RefusedStartTest : public MainFormTest,
                         public testing::WithParamInterface<RefusedStartCase> {};

// A library that cannot work at all lists no board, as an empty bench does: start-up says
// which it is from the status it already has, with no call more, and the dialog comes up as
// for any refusal.
TEST_P(RefusedStartTest, SaysOnStandardErrorOnlyThatTheLibraryIsUnusable) {
    olvane_double::script().configureResults = {GetParam().status};
    olvane_double::script().deviceMask = 0;
    DialogDriver driver([](TDetectForm &dialog) { dialog.close(); });
    // Capturing has to surround the constructor, since that is where the message is written, and
    // to end before the expectations, so that their own output is not swallowed.
    testing::internal::CaptureStderr();
    window = std::make_unique<TMainForm>();
    const std::string standardError = testing::internal::GetCapturedStderr();

    EXPECT_EQ(PanelLines(standardError), GetParam().said) << standardError;
    EXPECT_EQ(driver.dialogsSeen, 1);
    EXPECT_TRUE(window->Declined());
    std::vector<Function> functions;
    for (const Call &call : olvane_double::calls()) {
        functions.push_back(call.function);
    }
    // The exact sequence: one refused configuration, then the dialog's query for the devices. It
    // would fail if start-up made another call to find out why the library refused, or configured
    // again after the dialog was closed.
    EXPECT_EQ(functions, (std::vector{Function::DIO_Configure, Function::GetDevices}));
}

INSTANTIATE_TEST_SUITE_P(
    FirstConfigurationStatus, RefusedStartTest,
    testing::Values(
        RefusedStartCase{"NoBench",
                         OLVANE_ERROR_NO_BENCH,
                         {"marrowgate-panel: the board library is unusable: DIO_Configure on -3: "
                          "no bench (1); run 'olvanectl status' for the reason"}},
        RefusedStartCase{"NoUniqueDevice", OLVANE_ERROR_NO_UNIQUE_DEVICE, {}},
        RefusedStartCase{"NoDevice", OLVANE_ERROR_NO_DEVICE, {}}),
    [](const testing::TestParamInfo<RefusedStartCase> &refusal) { return refusal.param.name; });

// ---- The layout. ----

struct ControlPlace {
    QString name;
    // Compared with the name in the widget's meta-object, so a control of a derived class does not
    // pass for its base class.
    const char *className;
    QRect geometry;
    QString caption;
    int tag;
    int groupIndex; // buttons only
};

// The whole layout as a table: 48 indicators, 48 bit labels and 19 other controls, 115 in all. A
// control added to the window or taken from it has to be changed here and in the two counts of the
// test below.
std::vector<ControlPlace> ExpectedControls() {
    std::vector<ControlPlace> controls;
    // The left edge of each port's bit 0. The ports of the bottom row count to the right from
    // there and those of the top row to the left: port 0 runs from 48 to 216, port 3 from 592 down
    // to 424.
    const int blockLeft[6] = {48, 248, 448, 592, 392, 192};
    // One row for each port and one column for each bit. The names follow no formula that could
    // replace the table: they count down, skip Label69, and take another form for port 3.
    const char *bitLabels[6][8] = {
        {"Label42", "Label41", "Label40", "Label39", "Label38", "Label37", "Label36", "Label35"},
        {"Label84", "Label83", "Label82", "Label81", "Label80", "Label79", "Label78", "Label77"},
        {"Label76", "Label75", "Label74", "Label73", "Label72", "Label71", "Label70", "Label68"},
        {"BitLabelD0", "BitLabelD1", "BitLabelD2", "BitLabelD3", "BitLabelD4", "BitLabelD5",
         "BitLabelD6", "BitLabelD7"},
        {"Label14", "Label13", "Label12", "Label11", "Label10", "Label9", "Label8", "Label7"},
        {"Label23", "Label22", "Label21", "Label20", "Label19", "Label18", "Label17", "Label16"},
    };
    for (int port = 0; port < 6; ++port) {
        const bool bottomRow = port < 3;
        for (int bit = 0; bit < 8; ++bit) {
            const int left = blockLeft[port] + (bottomRow ? 24 : -24) * bit;
            const int line = 8 * port + bit;
            // The names count from 1 and the tags from 0, so Image1 has tag 0 and Image48 has tag
            // 47: the tag is the line number.
            controls.push_back({QString("Image%1").arg(line + 1), "TImageControl",
                                QRect(left, bottomRow ? 464 : 40, 24, 24), "", line, -1});
            controls.push_back({bitLabels[port][bit], "QLabel",
                                QRect(left, bottomRow ? 488 : 24, 24, 13), QString::number(bit), 0,
                                -1});
        }
    }
    // The tags of the six port buttons are the port numbers, in the order of PortButtons. The
    // seven buttons have seven different group indexes, and the toggle test needs several of them
    // down at the same time.
    const std::vector<ControlPlace> others{
        {"Label27", "QLabel", QRect(24, 8, 193, 17), "Pins 1 to 15 odd", 0, -1},
        {"Label24", "QLabel", QRect(224, 8, 193, 17), "Pins 17 to 31 odd", 0, -1},
        {"Label25", "QLabel", QRect(424, 8, 193, 17), "Pins 33 to 47 odd", 0, -1},
        {"Label15", "QLabel", QRect(48, 424, 193, 17), "Pins 47 to 33 odd", 0, -1},
        {"Label6", "QLabel", QRect(248, 424, 193, 17), "Pins 31 to 17 odd", 0, -1},
        {"Label5", "QLabel", QRect(448, 424, 193, 17), "Pins 15 to 1 odd", 0, -1},
        {"OutButton1A", "TSpeedButton", QRect(48, 440, 193, 25), "Output Port A Group 0", 0, 4},
        {"OutButton1B", "TSpeedButton", QRect(248, 440, 193, 25), "Output Port B Group 0", 1, 5},
        {"OutButton1C", "TSpeedButton", QRect(448, 440, 193, 25), "Output Port C Group 0", 2, 6},
        {"OutButton2A", "TSpeedButton", QRect(424, 64, 193, 25), "Output Port A Group 1", 3, 9},
        {"OutButton2B", "TSpeedButton", QRect(224, 64, 193, 25), "Output Port B Group 1", 4, 8},
        {"OutButton2C", "TSpeedButton", QRect(24, 64, 193, 25), "Output Port C Group 1", 5, 7},
        {"TristateButton", "TSpeedButton", QRect(224, 240, 185, 25), "Tristate All", 0, 999},
        {"Panel1", "QLabel", QRect(16, 248, 89, 49), "USB Connector", 0, -1},
        {"Panel2", "QLabel", QRect(16, 192, 49, 25), "LED", 0, -1},
        {"Panel4", "QLabel", QRect(624, 48, 25, 25), "+5V", 0, -1},
        {"Panel5", "QLabel", QRect(15, 456, 25, 25), "+5V", 0, -1},
        {"Label52", "QLabel", QRect(616, 32, 41, 17), "Pin 49", 0, -1},
        {"Label55", "QLabel", QRect(6, 440, 41, 17), "Pin 49", 0, -1},
    };
    controls.insert(controls.end(), others.begin(), others.end());
    return controls;
}

TEST_F(MainFormTest, EveryControlSitsAtItsPlaceWithItsCaptionAndTag) {
    window = std::make_unique<TMainForm>();
    const std::vector<ControlPlace> expected = ExpectedControls();
    ASSERT_EQ(expected.size(), 115u);
    // Counts every widget inside the window at any depth, so a control that the table does not
    // list fails here although the loop below would not notice it.
    EXPECT_EQ(window->findChildren<QWidget *>().size(), 115);

    for (const ControlPlace &control : expected) {
        SCOPED_TRACE(control.name.toStdString());
        auto *widget = window->findChild<QWidget *>(control.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget(), window.get());
        EXPECT_STREQ(widget->metaObject()->className(), control.className);
        EXPECT_EQ(widget->geometry(), control.geometry);
        EXPECT_EQ(Caption(widget), control.caption);
        EXPECT_EQ(widget->property("Tag"), QVariant(control.tag));
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            EXPECT_EQ(label->alignment(), Qt::AlignCenter);
            EXPECT_TRUE(label->pixmap().isNull());
        }
        if (auto *button = qobject_cast<TSpeedButton *>(widget)) {
            // Checked for buttons alone; the -1 that the table gives the other controls is a
            // filler and is compared with nothing.
            EXPECT_EQ(button->GroupIndex(), control.groupIndex);
            EXPECT_TRUE(button->AllowAllUp());
            EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        }
    }

    EXPECT_EQ(window->objectName(), "MainForm");
    EXPECT_EQ(window->windowTitle(), "Marrowgate Sample");
    EXPECT_EQ(window->size(), QSize(657, 533));
    EXPECT_EQ(window->font().pixelSize(), 11);
    EXPECT_EQ(window->palette().color(QPalette::Window), window->palette().color(QPalette::Button));
    // The LED panel is black on the screen, not the window's colour.
    EXPECT_EQ(Named<QLabel>("Panel2")->grab().toImage().pixelColor(4, 4), QColor(Qt::black));
    EXPECT_TRUE(window->autoFillBackground());
    EXPECT_EQ(window->LevelImages->objectName(), "LevelImages");
    EXPECT_EQ(window->ReadTime->objectName(), "ReadTime");
    EXPECT_EQ(window->LevelImages->Count(), 3);
    EXPECT_EQ(window->LevelImages->Width(), 24);
    EXPECT_EQ(window->LevelImages->Height(), 24);

    for (const char *panelName : {"Panel1", "Panel2", "Panel4", "Panel5"}) {
        const auto *panel = window->findChild<QLabel *>(panelName);
        EXPECT_EQ(panel->frameShape(), QFrame::Panel) << panelName;
        EXPECT_EQ(panel->frameShadow(), QFrame::Raised) << panelName;
    }
    const QLabel *led = Named<QLabel>("Panel2");
    // A child label paints its palette's window colour only when this is set. The black palette
    // checked below would otherwise have no effect on the screen.
    EXPECT_TRUE(led->autoFillBackground());
    EXPECT_EQ(led->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(led->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(led->font().pixelSize(), 11);
    EXPECT_FALSE(Named<QLabel>("Label52")->autoFillBackground());
    EXPECT_FALSE(Named<QLabel>("Label55")->autoFillBackground());

    const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
    // Allows two pixels of rounding: the width of 657 and the height of 533 are odd, so the centre
    // cannot be hit exactly in whole pixels.
    EXPECT_LE((window->geometry().center() - screenCentre).manhattanLength(), 2);
}

// ---- The poll and the clicks, on a running window. ----

std::set<int> Everything() {
    std::set<int> lines;
    for (int line = 0; line < 48; ++line) {
        lines.insert(line);
    }
    return lines;
}

// Counts the paint events that each indicator receives.
class PaintCounter : public QObject {
public:
    // Keyed by the watched object. An object that has not been painted since the map was cleared
    // may have no entry at all.
    std::map<const QObject *, int> paints;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            ++paints[watched];
        }
        // Lets the event go on to the widget. Returning true would swallow it, and the indicator
        // would not be painted.
        return false;
    }
};

// A window that has started on the default device and is on the screen, with its timer off and
// nothing ticked yet: PortImage still holds the 0xFF bytes of start-up and RefreshAll is true.
class RunningWindowTest : public MainFormTest {
protected:
    void SetUp() override {
        MainFormTest::SetUp();
        // The timer has to be off before anything below runs the event loop, as waiting for the
        // window does. A tick in between would clear RefreshAll and replace the bytes that
        // start-up left.
        window = std::make_unique<TMainForm>();
        // The tests drive each tick themselves.
        window->ReadTime->SetEnabled(false);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        for (int line = 0; line < 48; ++line) {
            Indicator(line)->installEventFilter(&counter);
        }
        sentinel = Named<QLabel>("Panel1");
        sentinel->installEventFilter(&counter);
        // Showing the window paints everything once. Those paints are first let through and then
        // forgotten, and the start-up call is cleared, so a test's counts begin at nothing.
        FlushPaints();
        ForgetPaints();
        olvane_double::calls().clear();
    }

    TImageControl *Indicator(int line) const {
        return window->findChild<TImageControl *>(QString("Image%1").arg(line + 1));
    }

    // Plays one poll synchronously, without running the event loop. Since an update only marks a
    // widget for painting, a test can look between Tick and FlushPaints and see whether an
    // indicator was painted inside the handler.
    void Tick(const std::array<uint8_t, 6> &levels) {
        olvane_double::script().levels = levels;
        window->ReadTimeTimer(window->ReadTime);
    }

    // Paints whatever the window has pending. Panel1 is asked to repaint as well: once it
    // has been painted, every indicator marked before it has been painted too.
    void FlushPaints() {
        // Taken before the update, so that only a later paint ends the wait. The first access
        // after ForgetPaints creates an entry with 0.
        const int sentinelBefore = counter.paints[sentinel];
        sentinel->update();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return counter.paints[sentinel] > sentinelBefore; }, 10000));
    }

    void ForgetPaints() { counter.paints.clear(); }

    // Tells which lines were painted, not how often. It looks up with find because indexing would
    // add entries to the map, which a const method cannot do.
    std::set<int> LinesPainted() const {
        std::set<int> lines;
        for (int line = 0; line < 48; ++line) {
            const auto found = counter.paints.find(Indicator(line));
            if (found != counter.paints.end() && found->second > 0) {
                lines.insert(line);
            }
        }
        return lines;
    }

    void ExpectShowsLevels(const std::array<uint8_t, 6> &levels) {
        const QImage high = ExpectedHighPicture();
        const QImage low = ExpectedLowPicture();
        for (int line = 0; line < 48; ++line) {
            const bool isHigh = (levels[static_cast<size_t>(line / 8)] >> (line % 8)) & 1;
            ExpectPicture(Indicator(line)->Picture(), isHigh ? high : low,
                          "Image" + std::to_string(line + 1));
        }
    }

    PaintCounter counter;
    QLabel *sentinel = nullptr;
};

const std::array<uint8_t, 6> Pattern{0x01, 0x80, 0xA5, 0x5A, 0x00, 0xFF};

TEST_F(RunningWindowTest, FirstTickShowsEveryLevelReadAndClearsRefreshAll) {
    // Without the flag the tick below would find no difference from PortImage and leave every
    // indicator blank.
    ASSERT_TRUE(RefreshAll);
    Tick(AllHigh); // the levels read equal what start-up left in PortImage
    EXPECT_TRUE(LinesPainted().empty()) << "an indicator was repainted inside the tick";
    FlushPaints();
    EXPECT_EQ(LinesPainted(), Everything());
    EXPECT_FALSE(RefreshAll);
    ExpectShowsLevels(AllHigh);

    const auto reads = callsOf(Function::DIO_ReadAll);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].deviceIndex, -3);
    // The read goes straight into PortImage. A failed read that has overwritten the buffer must
    // still leave the earlier levels there, as the failed-read tests require, so the handler has
    // to be able to put them back.
    EXPECT_EQ(reads[0].readAddress, PortImage.data());
    EXPECT_EQ(olvane_double::calls().size(), 1u);

    // Each indicator keeps its picture when the window's bitmaps go.
    delete LevelBitmaps[1];
    // Cleared so that the window, which releases its bitmaps when it is destroyed, does not delete
    // this one a second time.
    LevelBitmaps[1] = nullptr;
    ExpectPicture(Indicator(0)->Picture(), ExpectedHighPicture(), "Image1 after its bitmap");
}

struct ChangeCase {
    const char *name;
    std::array<uint8_t, 6> before;
    std::array<uint8_t, 6> after;
    std::set<int> linesRedrawn;
};

class PollChangeTest : public RunningWindowTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(PollChangeTest, RedrawsExactlyTheLinesThatChanged) {
    const ChangeCase &change = GetParam();
    // This tick redraws all 48 because RefreshAll is still set. Its paints have to be flushed and
    // forgotten before the second tick, which then shows the effect of the change alone.
    Tick(change.before);
    FlushPaints();
    ForgetPaints();
    Tick(change.after);
    EXPECT_TRUE(LinesPainted().empty()) << "an indicator was repainted inside the tick";
    FlushPaints();
    EXPECT_EQ(LinesPainted(), change.linesRedrawn);
    EXPECT_EQ(PortImage, change.after);
    ExpectShowsLevels(change.after);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, PollChangeTest,
    testing::Values(
        ChangeCase{"Quiet", Pattern, Pattern, {}},
        ChangeCase{"Line0GoesHigh", {0x00, 0, 0, 0, 0, 0}, {0x01, 0, 0, 0, 0, 0}, {0}},
        ChangeCase{"Line7GoesHigh", Pattern, {0x81, 0x80, 0xA5, 0x5A, 0, 0xFF}, {7}},
        ChangeCase{"Line15GoesLow", Pattern, {0x01, 0x00, 0xA5, 0x5A, 0, 0xFF}, {15}},
        ChangeCase{"Line47GoesLow", Pattern, {0x01, 0x80, 0xA5, 0x5A, 0, 0x7F}, {47}},
        ChangeCase{"Line22GoesHigh", Pattern, {0x01, 0x80, 0xA5 | 0x40, 0x5A, 0, 0xFF}, {22}},
        ChangeCase{"All48Change", Pattern, {0xFE, 0x7F, 0x5A, 0xA5, 0xFF, 0x00}, Everything()}),
    [](const auto &test) { return test.param.name; });

// A read that fails, whatever it leaves in the buffer, shows "no reading" on every
// indicator and keeps the levels last read for the clicks; the indicators keep that
// picture while reads fail, and the first read that succeeds redraws all 48.
struct FailedReadCase {
    const char *name;
    // Whether the failing read leaves the buffer as it was or fills it with the scripted levels
    // all the same.
    bool writesNothing;
    uint32_t status;
};

class FailedReadTest : public RunningWindowTest,
                       public testing::WithParamInterface<FailedReadCase> {};

TEST_P(FailedReadTest, ShowsNoReadingUntilAReadSucceeds) {
    const FailedReadCase &failure = GetParam();
    Tick(Pattern);
    FlushPaints();
    ForgetPaints();
    olvane_double::script().readAllWritesNothing = failure.writesNothing;
    olvane_double::script().readAllStatus = failure.status;
    // The scripted zeros differ from Pattern, so if the handler kept what a failed read wrote, the
    // next check would see it.
    Tick({0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(PortImage, Pattern);
    FlushPaints();
    EXPECT_EQ(LinesPainted(), Everything());
    for (int line = 0; line < 48; ++line) {
        ExpectPicture(Indicator(line)->Picture(), ExpectedTile(),
                      "Image" + std::to_string(line + 1));
    }

    // Kept while reads fail: nothing is given a picture again.
    ForgetPaints();
    // These scripted levels differ from the ones kept, and still nothing may be repainted: while
    // reads fail, neither the bytes nor the failure itself is news.
    Tick(AllHigh);
    Tick(AllHigh);
    FlushPaints();
    EXPECT_TRUE(LinesPainted().empty());

    // A click goes by the level last read; the library is left to refuse it.
    olvane_double::calls().clear();
    QTest::mouseClick(Indicator(0), Qt::LeftButton);
    const auto writes = callsOf(Function::DIO_Write1);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].level, 0);

    // Back: all 48 redrawn from the levels read, those equal to the last ones included.
    olvane_double::script().readAllWritesNothing = false;
    olvane_double::script().readAllStatus = OLVANE_OK;
    ForgetPaints();
    // The levels equal those kept from before the failure, so comparing bytes would redraw
    // nothing. The return from "no reading" has to force the redraw.
    Tick(Pattern);
    FlushPaints();
    EXPECT_EQ(LinesPainted(), Everything());
    ExpectShowsLevels(Pattern);
    EXPECT_FALSE(RefreshAll);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, FailedReadTest,
    testing::Values(FailedReadCase{"BufferLeftAlone", true, OLVANE_ERROR_NO_DEVICE},
                    FailedReadCase{"BufferOverwritten", false, OLVANE_ERROR_NO_UNIQUE_DEVICE},
                    FailedReadCase{"NoBench", true, OLVANE_ERROR_NO_BENCH}),
    [](const auto &test) { return test.param.name; });

TEST_F(RunningWindowTest, AFirstReadThatFailsShowsNoReadingOnTheBlankIndicators) {
    // The double has Pattern to offer, but the status is an error. PortImage must keep its bytes
    // from start-up, and RefreshAll must stay set, so that the first good read still draws every
    // line.
    olvane_double::script().readAllStatus = OLVANE_ERROR_NO_DEVICE;
    Tick(Pattern);
    FlushPaints();
    EXPECT_EQ(LinesPainted(), Everything());
    for (int line = 0; line < 48; ++line) {
        ExpectPicture(Indicator(line)->Picture(), ExpectedTile(),
                      "Image" + std::to_string(line + 1));
    }
    EXPECT_EQ(PortImage, AllHigh);
    EXPECT_TRUE(RefreshAll);
}

struct IndicatorClickCase {
    const char *name;
    int line;
    std::array<uint8_t, 6> levels;
    // Bit 0 stands for the first entry of PortButtons, so 0b100000 presses OutButton2C.
    uint16_t outputPorts; // port buttons down before the click
    // 0 for a line last read high and -1 for one last read low.
    int32_t valueWritten;
};

class IndicatorClickTest : public RunningWindowTest,
                           public testing::WithParamInterface<IndicatorClickCase> {};

TEST_P(IndicatorClickTest, WritesTheOppositeOfTheLevelLastReadAndAsksForARedraw) {
    const IndicatorClickCase &click = GetParam();
    // The ports are switched before the tick, because a port button sets its port's byte to 0xFF
    // and asks for a redraw. The tick then puts the case's levels in place and clears RefreshAll,
    // as the check before the click needs.
    for (size_t port = 0; port < 6; ++port) {
        if ((click.outputPorts >> port) & 1) {
            QTest::mouseClick(PortButtons[port], Qt::LeftButton);
        }
    }
    Tick(click.levels);
    FlushPaints();
    ForgetPaints();
    olvane_double::calls().clear();
    ASSERT_FALSE(RefreshAll);

    QTest::mouseClick(Indicator(click.line), Qt::LeftButton);
    QTest::mouseClick(Indicator(click.line), Qt::LeftButton); // no tick between: same value
    const auto writes = callsOf(Function::DIO_Write1);
    ASSERT_EQ(writes.size(), 2u);
    for (const Call &write : writes) {
        EXPECT_EQ(write.deviceIndex, -3);
        EXPECT_EQ(write.line, click.line);
        EXPECT_EQ(write.level, click.valueWritten);
    }
    EXPECT_EQ(olvane_double::calls().size(), 2u);
    EXPECT_TRUE(RefreshAll);
    // The click leaves the stored level alone, which is why the second click wrote the same value
    // as the first. The level changes only when a poll reads it back.
    EXPECT_EQ(PortImage, click.levels);
    FlushPaints();
    EXPECT_TRUE(LinesPainted().empty()) << "a click changed an indicator itself";
    ForgetPaints();

    // The next tick redraws all 48 from the levels read back, changed or not.
    Tick(click.levels);
    FlushPaints();
    EXPECT_EQ(LinesPainted(), Everything());
    EXPECT_FALSE(RefreshAll);
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, IndicatorClickTest,
    testing::Values(IndicatorClickCase{"HighLineOfOutputPort", 0, Pattern, 0b000001, 0},
                    IndicatorClickCase{"LowLineOfOutputPort", 1, Pattern, 0b000001, -1},
                    IndicatorClickCase{"HighLineOfInputPort", 15, Pattern, 0, 0},
                    IndicatorClickCase{"LowLineOfInputPort", 47 - 8, Pattern, 0, -1},
                    IndicatorClickCase{"LastLine", 47, Pattern, 0b100000, 0}),
    [](const auto &test) { return test.param.name; });

// Each of the 48 indicators is connected, once, and writes its own line.
TEST_F(RunningWindowTest, EveryIndicatorClickWritesItsOwnLineOnce) {
    Tick(AllHigh);
    olvane_double::calls().clear();
    for (int line = 0; line < 48; ++line) {
        QTest::mouseClick(Indicator(line), Qt::LeftButton);
    }
    const auto writes = callsOf(Function::DIO_Write1);
    // A missing connection would give fewer than 48 writes and a doubled one more. The loop below
    // then checks that the writes come in the order of the clicks.
    ASSERT_EQ(writes.size(), 48u);
    for (int line = 0; line < 48; ++line) {
        EXPECT_EQ(writes[static_cast<size_t>(line)].line, line);
    }
}

TEST_F(RunningWindowTest, ADoubleClickOnAnIndicatorWritesOnce) {
    Tick(Pattern);
    olvane_double::calls().clear();
    TImageControl *indicator = Indicator(16);
    // The events of a double click, one by one. The second press arrives as a double-click event
    // and must not count as another click. Only the number of writes can show this, since a second
    // click without a tick would write the same value again.
    QTest::mousePress(indicator, Qt::LeftButton);
    QTest::mouseRelease(indicator, Qt::LeftButton);
    QTest::mouseDClick(indicator, Qt::LeftButton);
    QTest::mouseRelease(indicator, Qt::LeftButton);
    const auto writes = callsOf(Function::DIO_Write1);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].line, 16);
    EXPECT_EQ(writes[0].level, 0);
}

TEST_F(RunningWindowTest, AClickRightAfterAPortBecomesAnOutputDrivesTheLineLow) {
    Tick({0, 0, 0, 0, 0, 0});
    QTest::mouseClick(window->OutButton1C, Qt::LeftButton);
    olvane_double::calls().clear();
    QTest::mouseClick(Indicator(16), Qt::LeftButton);
    const auto writes = callsOf(Function::DIO_Write1);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].level, 0) << "the port's byte is 0xFF until the next poll";
}

// One step of a session with the seven toggle buttons: the button clicked, the levels
// read just before it, and the configuration that the click must send.
struct ButtonStep {
    const char *button;
    // Without a value no poll runs before the step, so it works on the bytes that the step before
    // left.
    std::optional<std::array<uint8_t, 6>> tickBefore;
    uint16_t mask;
    int32_t tristate;
    std::array<uint8_t, 6> data;
    bool refreshAll;
};

TEST_F(RunningWindowTest, ToggleButtonsSendTheDirectionsTheBytesAndTheTristateFlag) {
    const std::array<uint8_t, 6> levels{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    const std::array<uint8_t, 6> changed{0x13, 0x35, 0x57, 0x79, 0x9B, 0xBD};
    // The steps build on each other. A port button sets its own byte to 0xFF both when it goes
    // down and when it comes up, as the first and third steps show for OutButton1B; in the second,
    // port 1 still has its 0xFF because no tick has replaced it. The tristate button changes no
    // byte, and its flag, -1 while it is down, stays in the configurations that the port buttons
    // send.
    const std::vector<ButtonStep> steps{
        {"OutButton1B", levels, 0b000010, 0, {0x12, 0xFF, 0x56, 0x78, 0x9A, 0xBC}, true},
        {"OutButton2C", std::nullopt, 0b100010, 0, {0x12, 0xFF, 0x56, 0x78, 0x9A, 0xFF}, true},
        {"OutButton1B", levels, 0b100000, 0, {0x12, 0xFF, 0x56, 0x78, 0x9A, 0xBC}, true},
        {"TristateButton", changed, 0b100000, -1, changed, false},
        {"OutButton2A", std::nullopt, 0b101000, -1, {0x13, 0x35, 0x57, 0xFF, 0x9B, 0xBD}, true},
        {"OutButton1A", levels, 0b101001, -1, {0xFF, 0x34, 0x56, 0x78, 0x9A, 0xBC}, true},
        {"TristateButton", levels, 0b101001, 0, levels, false},
        {"OutButton2B", std::nullopt, 0b111001, 0, {0x12, 0x34, 0x56, 0x78, 0xFF, 0xBC}, true},
        {"OutButton1C", std::nullopt, 0b111101, 0, {0x12, 0x34, 0xFF, 0x78, 0xFF, 0xBC}, true},
    };
    for (size_t index = 0; index < steps.size(); ++index) {
        const ButtonStep &step = steps[index];
        SCOPED_TRACE("step " + std::to_string(index) + ": " + step.button);
        if (step.tickBefore) {
            Tick(*step.tickBefore);
        }
        // Cleared after the tick, whose read would otherwise count as a call of the click.
        olvane_double::calls().clear();
        // A step without a tick would still find the flag set by the step before, so it is cleared
        // by hand to show what this click does to it.
        RefreshAll = false;
        auto *button = window->findChild<TSpeedButton *>(step.button);
        const bool wasDown = button->Down();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_NE(button->Down(), wasDown);

        ASSERT_EQ(olvane_double::calls().size(), 1u);
        const Call &configure = olvane_double::calls()[0];
        EXPECT_EQ(configure.function, Function::DIO_Configure);
        EXPECT_EQ(configure.deviceIndex, -3);
        EXPECT_EQ(configure.directionMask, step.mask);
        EXPECT_EQ(configure.tristate, step.tristate);
        EXPECT_EQ(configure.data, step.data);
        EXPECT_EQ(configure.dataAddress, PortImage.data());
        EXPECT_NE(configure.maskAddress, nullptr);
        EXPECT_EQ(RefreshAll, step.refreshAll);
    }
}

TEST_F(RunningWindowTest, TheTristateButtonAsksForNoRedraw) {
    Tick(Pattern);
    FlushPaints();
    ForgetPaints();
    QTest::mouseClick(window->TristateButton, Qt::LeftButton);
    EXPECT_TRUE(window->TristateButton->Down());
    EXPECT_FALSE(RefreshAll);
    // The same levels again, with no redraw asked for, so nothing may be painted.
    Tick(Pattern);
    FlushPaints();
    EXPECT_TRUE(LinesPainted().empty());
    QTest::mouseClick(window->TristateButton, Qt::LeftButton);
    EXPECT_FALSE(window->TristateButton->Down());
    const auto configures = callsOf(Function::DIO_Configure);
    ASSERT_GE(configures.size(), 2u);
    // The last two configurations are the two clicks: pressed first, then released.
    EXPECT_EQ(configures[configures.size() - 2].tristate, -1);
    EXPECT_EQ(configures.back().tristate, 0);
    FlushPaints();
    ForgetPaints();
    Tick({0x00, 0x80, 0xA5, 0x5A, 0x00, 0xFF});
    FlushPaints();
    EXPECT_EQ(LinesPainted(), std::set<int>{0});
}

TEST_F(RunningWindowTest, APressReleasedOutsideAButtonSendsNothing) {
    QTest::mousePress(window->OutButton2B, Qt::LeftButton);
    // Ten pixels to the left of the button. SetUp has cleared the calls and the timer is off, so
    // any call recorded here would come from this press.
    QTest::mouseRelease(window->OutButton2B, Qt::LeftButton, {}, QPoint(-10, 5));
    EXPECT_FALSE(window->OutButton2B->Down());
    EXPECT_TRUE(olvane_double::calls().empty());
}

} // namespace
