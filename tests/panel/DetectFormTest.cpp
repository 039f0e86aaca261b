// SPDX-License-Identifier: MIT
// The device selection dialog: real widgets on the offscreen platform, against the
// recording test double of the device library.
#include "DetectUnit.h"
#include "OlvaneDouble.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace olvane_double;

namespace {

// Runs the device selection dialog on real widgets against a scripted device library, and checks
// what it lists, which slots it marks, what it calls and how its modal loop ends. Constructing the
// form already performs a detection, so a test fills script() first and builds the form
// afterwards. The script, the call log and CompatibleSlots are shared by all tests, and the
// fixture puts them into a known state before each one. Tests that need a modal loop pass their
// actions to ShowModalWhile, as ShowModal blocks until the dialog ends; the others act on the form
// directly.
const QString NoDevice = QStringLiteral("<no device at this index>");
const QString NoAnswer = QStringLiteral("<no answer from this device>");
// The leading space belongs to the text because it is appended to the board's name. With an empty
// name the line therefore has two spaces after the colon.
const QString NotForThisSample = QStringLiteral(" <not for this sample>");
const QString SelectDeviceText =
    QStringLiteral("Select the device you want to work with and click Go.");
const QString NoCompatibleDeviceText =
    QStringLiteral("No compatible devices found; your device may not be installed, or may not "
                   "be installed properly. Click Redetect to check again.");

QString Line(int index, const QString &text) {
    return QString::number(index) + QStringLiteral(": ") + text;
}

// Takes the length from the string instead of stopping at a zero byte, so "Ab\0cd" built with
// length 5 becomes five characters.
QString Name(const std::string &name) {
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QStringList LinesOf(const TDetectForm &form) {
    QStringList lines;
    for (int row = 0; row < form.DeviceList->count(); ++row) {
        lines << form.DeviceList->item(row)->text();
    }
    return lines;
}

// Reads the selection, not the current row: a list can have a current row with nothing selected,
// and the tests depend on that difference.
std::vector<int> SelectedRowsOf(const TDetectForm &form) {
    std::vector<int> rows;
    for (const QListWidgetItem *item : form.DeviceList->selectedItems()) {
        rows.push_back(form.DeviceList->row(item));
    }
    return rows;
}

// Indices must be 0 to 7, as they address the array directly. SlotsWith({0, 2}) gives 1, 0, 1 and
// then five zeros.
std::array<uint8_t, 8> SlotsWith(std::initializer_list<int> compatible) {
    std::array<uint8_t, 8> expected{};
    for (int index : compatible) {
        expected[static_cast<size_t>(index)] = 1;
    }
    return expected;
}

// Leaves the status at its default, so a row that wants a failing query sets it afterwards.
// Without reportedLength the length is left to the double.
SlotAnswer Board(uint32_t productId, const std::string &name,
                 std::optional<uint32_t> reportedLength = std::nullopt) {
    SlotAnswer answer;
    answer.productId = productId;
    answer.name = name;
    answer.reportedLength = reportedLength;
    return answer;
}

// gtest accepts letters, digits and underscores in parameter names, so other characters are
// replaced: "no device" becomes "no_device". Names within one table must still differ after that.
// The cast matters because isalnum is undefined for negative char values.
template <typename Case> std::string CaseName(const testing::TestParamInfo<Case> &param) {
    std::string name = param.param.name;
    for (char &character : name) {
        if (std::isalnum(static_cast<unsigned char>(character)) == 0) {
            character = '_';
        }
    }
    return name;
}

// Table rows print as their names in gtest's messages.
template <typename Case>
requires requires(const Case &c) {
    c.name;
}
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the case
// structs. The constraint keeps it away from types without a name member.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// Polls while letting Qt process events, since focus and layout changes arrive through the event
// loop. The condition is tested first, so one that already holds returns at once; after about 10
// seconds the result is false and the caller has to assert on it.
bool WaitUntil(const std::function<bool()> &condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 10000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Every test starts from the double's defaults but with no board attached, with slots that
// no detection wrote (so a detection must rewrite all eight) and a beep that is counted, not
// sounded.
class DetectFormTest : public testing::Test {
protected:
    void SetUp() override {
        // The reset has to come before the mask is cleared, or it would bring the double's default
        // mask back.
        reset();
        script().deviceMask = 0;
        CompatibleSlots.fill(1);
        // The beep hook is static and outlives the fixture. TearDown must put it back, because the
        // replacement captures this and would otherwise point to a destroyed test object.
        savedBeep = TDetectForm::SystemBeep;
        TDetectForm::SystemBeep = [this] { ++beeps; };
    }
    void TearDown() override {
        TDetectForm::SystemBeep = savedBeep;
        reset();
    }

    // Shows the dialog modally and runs `during` once its modal loop is up. A watchdog ends a
    // loop that never ends, so that such a fault fails the test instead of hanging it.
    int ShowModalWhile(TDetectForm &form, const std::function<void()> &during) {
        // Queued before ShowModal is entered, so it runs on the first turn of the modal loop. With
        // the form as context it is dropped if the form is destroyed.
        QTimer::singleShot(0, &form, during);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &form, [this, &form] {
            // The forced end reports ModalResultOk, which a test may well expect, so the flag is
            // what tells a timeout from a real result.
            watchdogFired = true;
            form.done(ModalResultOk);
        });
        watchdog.start(30000);
        const int result = form.ShowModal();
        EXPECT_FALSE(watchdogFired) << "the modal loop did not end";
        return result;
    }

    // Waits for activation and not just exposure, because Qt reports a focus widget only in an
    // active window. The function returns void because ASSERT_TRUE requires it.
    static void Shown(TDetectForm &form) {
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    std::function<void()> savedBeep;
    int beeps = 0;
    bool watchdogFired = false;
};

struct DetectionCase {
    const char *name;
    std::function<void(Script &)> arrange;
    QStringList lines;
    std::array<uint8_t, 8> compatibleSlots;
    // Points to one of the two status texts above. They are defined earlier in the same file and
    // so are constructed before the table that refers to them.
    const QString *status;
};

// Starts with eight empty-index lines and overwrites the given ones, so the position in the list
// and the number in the text agree. Indices must be 0 to 7. NoDevicesBut({{2, "Marr"}}) has "2:
// Marr" in third place.
QStringList NoDevicesBut(std::initializer_list<std::pair<int, QString>> devices) {
    QStringList lines;
    for (int index = 0; index < 8; ++index) {
        lines << Line(index, NoDevice);
    }
    for (const auto &[index, text] : devices) {
        lines[index] = Line(index, text);
    }
    return lines;
}

// The name buffer holds 256 characters: this one is 44 too long, while FullName fills it exactly.
const std::string LongName(300, 'n');
const std::string FullName(256, 'f');

// Bit n of the mask reports a device at index n, and bits from 8 up are ignored: 0xFFFFFF80 leaves
// index 7 and 0x100 leaves none. Indices whose answer is not arranged use the double's default, a
// compatible board called Marrowgate. One compatible board is enough for the select text.
const DetectionCase DetectionCases[] = {
    {"compatible", [](Script &s) { s.deviceMask = 0x1; }, NoDevicesBut({{0, "Marrowgate"}}),
     SlotsWith({0}), &SelectDeviceText},
    {"incompatible",
     [](Script &s) {
         s.deviceMask = 0x4;
         s.answers[2] = Board(0x8001, "Other board");
     },
     NoDevicesBut({{2, "Other board" + NotForThisSample}}), SlotsWith({}), &NoCompatibleDeviceText},
    {"no device", [](Script &s) { s.deviceMask = 0; }, NoDevicesBut({}), SlotsWith({}),
     &NoCompatibleDeviceText},
    {"product ids agreeing in the low 16 bits only",
     [](Script &s) {
         // Bits 1 and 2. Both ids end in 0x8002, the compatible value, so a comparison cut to 16
         // bits would wrongly accept 0x18002 and 0x80008002.
         s.deviceMask = 0x6;
         s.answers[1] = Board(0x18002, "Wide");
         s.answers[2] = Board(0x80008002, "Top");
     },
     NoDevicesBut({{1, "Wide" + NotForThisSample}, {2, "Top" + NotForThisSample}}), SlotsWith({}),
     &NoCompatibleDeviceText},
    {"empty names",
     [](Script &s) {
         // An empty name is still an answer: index 0 shows just "0: " and counts as compatible,
         // while index 1 shows the suffix alone.
         s.deviceMask = 0x3;
         s.answers[0] = Board(0x8002, "");
         s.answers[1] = Board(0x1234, "");
     },
     NoDevicesBut({{0, ""}, {1, NotForThisSample}}), SlotsWith({0}), &SelectDeviceText},
    {"mask bits 8 and above", [](Script &s) { s.deviceMask = 0xFFFFFF80; },
     NoDevicesBut({{7, "Marrowgate"}}), SlotsWith({7}), &SelectDeviceText},
    {"only mask bits 8 and above", [](Script &s) { s.deviceMask = 0x100; }, NoDevicesBut({}),
     SlotsWith({}), &NoCompatibleDeviceText},
    {"name lengths",
     [](Script &s) {
         s.deviceMask = 0x1F;
         s.answers[0] = Board(0x8002, FullName);
         // More characters than fit, and a length above the capacity.
         s.answers[1] = Board(0x8002, LongName, 300);
         // The reported length wins over the written text: 4 cuts "Marrowgate" to "Marr".
         s.answers[2] = Board(0x8002, "Marrowgate", 4);
         // The explicit 5 is needed, as std::string would otherwise stop at the zero byte and hold
         // just "Ab".
         s.answers[3] = Board(0x8002, std::string("Ab\0cd", 5));
         // Longer than what was written: the rest comes from the zeroed buffer.
         s.answers[4] = Board(0x8002, "AB", 4);
     },
     NoDevicesBut({{0, Name(FullName)},
                   {1, Name(std::string(256, 'n'))},
                   {2, "Marr"},
                   {3, Name(std::string("Ab\0cd", 5))},
                   {4, Name(std::string("AB\0\0", 4))}}),
     SlotsWith({0, 1, 2, 3, 4}), &SelectDeviceText},
    {"several compatible boards",
     [](Script &s) {
         // 0xA5 is 1010 0101 in binary: indices 0, 2, 5 and 7. Changing the names alone keeps the
         // default product id, so all four stay compatible.
         s.deviceMask = 0xA5;
         s.answers[0].name = "Zero";
         s.answers[2].name = "Two";
         s.answers[5].name = "Five";
         s.answers[7].name = "Seven";
     },
     NoDevicesBut({{0, "Zero"}, {2, "Two"}, {5, "Five"}, {7, "Seven"}}), SlotsWith({0, 2, 5, 7}),
     &SelectDeviceText},
    // A query that fails is no answer, whether it wrote nothing or a compatible board.
    {"failed queries",
     [](Script &s) {
         // Bits 0, 3 and 4. Index 4 delivers a compatible id and a name along with its error,
         // which shows that the status is checked before the data is used.
         s.deviceMask = 0x19;
         s.answers[3].status = OLVANE_ERROR_NO_DEVICE;
         s.answers[3].writesNothing = true;
         s.answers[4] = Board(0x8002, "Flaky");
         s.answers[4].status = OLVANE_ERROR_NO_BENCH;
     },
     NoDevicesBut({{0, "Marrowgate"}, {3, NoAnswer}, {4, NoAnswer}}), SlotsWith({0}),
     &SelectDeviceText},
    {"only failed queries",
     [](Script &s) {
         s.deviceMask = 0x80;
         s.answers[7].status = 0xFFFFFFFF;
     },
     NoDevicesBut({{7, NoAnswer}}), SlotsWith({}), &NoCompatibleDeviceText},
};

class DetectionTest : public DetectFormTest, public testing::WithParamInterface<DetectionCase> {};

TEST_P(DetectionTest, ListsEveryIndexAndQueriesEachReportedOne) {
    const DetectionCase &c = GetParam();
    // Must run before the form is built, as the constructor is what triggers the detection under
    // test.
    c.arrange(script());
    const uint32_t mask = script().deviceMask;

    TDetectForm form(nullptr);

    EXPECT_EQ(LinesOf(form), c.lines);
    EXPECT_EQ(CompatibleSlots, c.compatibleSlots);
    EXPECT_EQ(form.StatusMemo->toPlainText(), *c.status);

    ASSERT_FALSE(calls().empty());
    // The log has a fixed shape: one GetDevices call, then a query for each reported index in
    // ascending order.
    EXPECT_EQ(calls().front().function, Function::GetDevices);
    std::vector<int32_t> queried;
    for (size_t i = 1; i < calls().size(); ++i) {
        const Call &call = calls()[i];
        ASSERT_EQ(call.function, Function::QueryDeviceInfo) << "call " << i;
        queried.push_back(call.deviceIndex);
        EXPECT_EQ(call.nameCapacity, 256u);
        EXPECT_TRUE(call.reservedNull);
        // Id and name buffer have to be zero on entry to each query, or a short answer could show
        // remains of the previous board. The row with "AB" and length 4 relies on this for its
        // last two characters.
        EXPECT_EQ(call.productIdOnEntry, 0u);
        EXPECT_TRUE(call.nameZeroOnEntry);
    }
    std::vector<int32_t> expected;
    for (int32_t index = 0; index < 8; ++index) {
        // Stopping at 7 drops the higher mask bits. For 0x19 this collects 0, 3 and 4.
        if ((mask >> index) & 1u) {
            expected.push_back(index);
        }
    }
    EXPECT_EQ(queried, expected);
}

INSTANTIATE_TEST_SUITE_P(Detection, DetectionTest, testing::ValuesIn(DetectionCases),
                         CaseName<DetectionCase>);

TEST_F(DetectFormTest, RedetectShowsABoardThatIsGoneAndClearsItsSlot) {
    script().deviceMask = 0x3;
    TDetectForm form(nullptr);
    ASSERT_EQ(CompatibleSlots, SlotsWith({0, 1}));

    script().deviceMask = 0x1;
    // Creation has already logged three calls, one GetDevices and two queries; clearing them
    // leaves those of the click.
    calls().clear();
    QTest::mouseClick(form.DetectButton, Qt::LeftButton);

    EXPECT_EQ(LinesOf(form), NoDevicesBut({{0, "Marrowgate"}}));
    EXPECT_EQ(CompatibleSlots, SlotsWith({0}));
    EXPECT_TRUE(SelectedRowsOf(form).empty());
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0].function, Function::GetDevices);
    EXPECT_EQ(calls()[1].deviceIndex, 0);

    script().deviceMask = 0;
    QTest::mouseClick(form.DetectButton, Qt::LeftButton);
    EXPECT_EQ(LinesOf(form), NoDevicesBut({}));
    EXPECT_EQ(CompatibleSlots, SlotsWith({}));
    EXPECT_EQ(form.StatusMemo->toPlainText(), NoCompatibleDeviceText);
}

TEST_F(DetectFormTest, RedetectFindsABoardPluggedInAndKeepsEightLines) {
    TDetectForm form(nullptr);
    ASSERT_EQ(form.StatusMemo->toPlainText(), NoCompatibleDeviceText);

    script().deviceMask = 0x40;
    // Repeated clicks show that the list is rebuilt: appending would give 16 lines after the first
    // one.
    for (int click = 0; click < 3; ++click) {
        QTest::mouseClick(form.DetectButton, Qt::LeftButton);
        EXPECT_EQ(LinesOf(form), NoDevicesBut({{6, "Marrowgate"}})) << "click " << click;
    }
    EXPECT_EQ(CompatibleSlots, SlotsWith({6}));
    EXPECT_EQ(form.StatusMemo->toPlainText(), SelectDeviceText);
    // One detection from creation and three from the clicks.
    EXPECT_EQ(callsOf(Function::GetDevices).size(), 4u);
}

TEST_F(DetectFormTest, RedetectReplacesWhatTheUserTyped) {
    script().deviceMask = 0x1;
    TDetectForm form(nullptr);
    Shown(form);
    form.StatusMemo->setFocus();
    QTest::keyClicks(form.StatusMemo, QStringLiteral("my notes"));
    // Proves that the memo took the typing. Without this check the final comparison would also
    // pass for a memo that ignores keys.
    ASSERT_TRUE(form.StatusMemo->toPlainText().contains(QStringLiteral("my notes")));

    QTest::mouseClick(form.DetectButton, Qt::LeftButton);
    EXPECT_EQ(form.StatusMemo->toPlainText(), SelectDeviceText);
}

struct CreationCase {
    const char *name;
    uint32_t mask;
    uint32_t productIdAtZero;
};

class CreationTest : public DetectFormTest, public testing::WithParamInterface<CreationCase> {};

TEST_P(CreationTest, RunsOneDetectionAndSelectsLineZeroWhateverItHolds) {
    script().deviceMask = GetParam().mask;
    script().answers[0].productId = GetParam().productIdAtZero;

    TDetectForm form(nullptr);

    EXPECT_EQ(SelectedRowsOf(form), std::vector<int>{0});
    EXPECT_EQ(callsOf(Function::GetDevices).size(), 1u);
    // 0 is also the starting value, so it does not show that a device was chosen; the modal result
    // does.
    EXPECT_EQ(form.SelectedDevice, 0);
    EXPECT_EQ(form.result(), ModalResultNone);
    EXPECT_FALSE(form.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Creation, CreationTest,
                         testing::Values(CreationCase{"NoDeviceAtZero", 0x20, 0x8002},
                                         CreationCase{"IncompatibleAtZero", 0x21, 0x1},
                                         CreationCase{"CompatibleAtZero", 0x1, 0x8002}),
                         CaseName<CreationCase>);

struct RefusedGoCase {
    const char *name;
    std::function<void(TDetectForm &)> select;
};

class RefusedGoTest : public DetectFormTest, public testing::WithParamInterface<RefusedGoCase> {};

// Index 1 holds a board that is not for this sample, index 2 a compatible one.
TEST_P(RefusedGoTest, BeepsAndChangesNothing) {
    script().deviceMask = 0x6;
    script().answers[1].productId = 0x8003;
    TDetectForm form(nullptr);
    // Runs before the log is cleared because one of the rows redetects, and those calls must not
    // count against Go.
    GetParam().select(form);
    calls().clear();

    QTest::mouseClick(form.GoButton, Qt::LeftButton);

    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(form.result(), ModalResultNone);
    EXPECT_EQ(form.SelectedDevice, 0);
    // Go decides without asking the library again, relying on what the last detection found.
    EXPECT_TRUE(calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Go, RefusedGoTest,
    testing::Values(RefusedGoCase{"NoLineAfterRedetect",
                                  [](TDetectForm &form) { form.DetectButton->click(); }},
                    RefusedGoCase{"LineZeroAfterCreationWithNoDevice", [](TDetectForm &) {}},
                    RefusedGoCase{"IncompatibleLine",
                                  [](TDetectForm &form) { form.DeviceList->setCurrentRow(1); }},
                    RefusedGoCase{"EmptyIndexLine",
                                  [](TDetectForm &form) { form.DeviceList->setCurrentRow(6); }},
                    // The current line without a selection is not a choice.
                    RefusedGoCase{"CurrentButUnselectedCompatibleLine",
                                  [](TDetectForm &form) {
                                      form.DeviceList->setCurrentRow(2,
                                                                     QItemSelectionModel::NoUpdate);
                                      form.DeviceList->clearSelection();
                                  }}),
    CaseName<RefusedGoCase>);

class AcceptedGoTest : public DetectFormTest, public testing::WithParamInterface<int> {};

TEST_P(AcceptedGoTest, ClosesWithOkAndTheLinesIndex) {
    script().deviceMask = 0xA5;
    TDetectForm form(nullptr);
    const int line = GetParam();

    const int result = ShowModalWhile(form, [&] {
        form.DeviceList->setCurrentRow(line);
        QTest::mouseClick(form.GoButton, Qt::LeftButton);
    });

    EXPECT_EQ(result, ModalResultOk);
    EXPECT_EQ(form.SelectedDevice, line);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(beeps, 0);
}

INSTANTIATE_TEST_SUITE_P(Go, AcceptedGoTest, testing::Values(0, 2, 5, 7));

TEST_F(DetectFormTest, RefusedGoKeepsTheModalDialogWaiting) {
    script().deviceMask = 0x2;
    TDetectForm form(nullptr);
    bool stillUp = false;

    const int result = ShowModalWhile(form, [&] {
        QTest::mouseClick(form.GoButton, Qt::LeftButton);
        QCoreApplication::processEvents();
        stillUp = form.isVisible();
        form.DeviceList->setCurrentRow(1);
        QTest::mouseClick(form.GoButton, Qt::LeftButton);
    });

    EXPECT_TRUE(stillUp);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(result, ModalResultOk);
    EXPECT_EQ(form.SelectedDevice, 1);
}

struct KeyCase {
    const char *name;
    // A function instead of a pointer, because the widget exists only once the test has built its
    // form.
    std::function<QWidget *(TDetectForm &)> focus;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int result;
    // Detections caused by the key alone, as the log is cleared just before it is pressed.
    size_t detections;
};

// This and the next three functions return the controls as plain QWidget pointers, so they can
// serve as focus entries in the key table and be mixed in one list.
QWidget *Go(TDetectForm &form) {
    return form.GoButton;
}
QWidget *Redetect(TDetectForm &form) {
    return form.DetectButton;
}
QWidget *List(TDetectForm &form) {
    return form.DeviceList;
}
QWidget *Memo(TDetectForm &form) {
    return form.StatusMemo;
}

// Index 2 holds a compatible board, and line 2 is selected when the key is pressed.
class KeyTest : public DetectFormTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, OnlyAFocusedButtonTakesEnterAndEscapeDoesNothing) {
    const KeyCase &c = GetParam();
    script().deviceMask = 0x4;
    TDetectForm form(nullptr);
    Shown(form);
    form.DeviceList->setCurrentRow(2);
    QWidget *target = c.focus(form);
    target->setFocus();
    // Focus may arrive with a delay after activation, and pressing the key earlier would test the
    // wrong situation.
    ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == target; }));
    calls().clear();

    QTest::keyClick(target, c.key, c.modifiers);

    EXPECT_EQ(form.result(), c.result);
    EXPECT_EQ(form.isVisible(), c.result == ModalResultNone);
    EXPECT_EQ(callsOf(Function::GetDevices).size(), c.detections);
    EXPECT_EQ(beeps, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTest,
    testing::Values(
        KeyCase{"ReturnOnGo", Go, Qt::Key_Return, Qt::NoModifier, ModalResultOk, 0},
        KeyCase{"KeypadEnterOnGo", Go, Qt::Key_Enter, Qt::KeypadModifier, ModalResultOk, 0},
        KeyCase{"ReturnOnRedetect", Redetect, Qt::Key_Return, Qt::NoModifier, ModalResultNone, 1},
        KeyCase{"ReturnOnList", List, Qt::Key_Return, Qt::NoModifier, ModalResultNone, 0},
        KeyCase{"EnterOnList", List, Qt::Key_Enter, Qt::KeypadModifier, ModalResultNone, 0},
        KeyCase{"ReturnOnMemo", Memo, Qt::Key_Return, Qt::NoModifier, ModalResultNone, 0},
        KeyCase{"EscapeOnGo", Go, Qt::Key_Escape, Qt::NoModifier, ModalResultNone, 0},
        KeyCase{"EscapeOnList", List, Qt::Key_Escape, Qt::NoModifier, ModalResultNone, 0},
        KeyCase{"EscapeOnMemo", Memo, Qt::Key_Escape, Qt::NoModifier, ModalResultNone, 0}),
    CaseName<KeyCase>);

TEST_F(DetectFormTest, EscapeLeavesTheModalDialogOpen) {
    script().deviceMask = 0x1;
    TDetectForm form(nullptr);
    bool stillUp = false;

    const int result = ShowModalWhile(form, [&] {
        for (QWidget *widget : {Go(form), Redetect(form), List(form), Memo(form)}) {
            widget->setFocus();
            QTest::keyClick(widget, Qt::Key_Escape);
        }
        QCoreApplication::processEvents();
        // Read before close(), because closing also yields ModalResultCancel: the result alone
        // could not tell an Escape that ended the dialog from the deliberate close.
        stillUp = form.isVisible();
        form.close();
    });

    EXPECT_TRUE(stillUp);
    EXPECT_EQ(result, ModalResultCancel);
}

// Serves two suites: ways to close the dialog itself and ways to end the application around it.
struct EndCase {
    const char *name;
    std::function<void(TDetectForm &)> end;
};

class CloseTest : public DetectFormTest, public testing::WithParamInterface<EndCase> {};

// Line 0 holds a compatible board and is selected: closing still cancels.
TEST_P(CloseTest, ClosingTheWindowCancels) {
    script().deviceMask = 0x1;
    TDetectForm form(nullptr);

    const int result = ShowModalWhile(form, [&] { GetParam().end(form); });

    EXPECT_EQ(result, ModalResultCancel);
    EXPECT_EQ(form.result(), ModalResultCancel);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(beeps, 0);
}

// The first row needs the native window behind windowHandle(), which exists by then because the
// action runs while the dialog is shown.
INSTANTIATE_TEST_SUITE_P(
    Close, CloseTest,
    testing::Values(EndCase{"CloseButton", [](TDetectForm &form) { form.windowHandle()->close(); }},
                    EndCase{"CloseEvent",
                            [](TDetectForm &form) {
                                QCloseEvent event;
                                QApplication::sendEvent(&form, &event);
                            }},
                    EndCase{"WidgetClose", [](TDetectForm &form) { form.close(); }},
                    EndCase{"Reject", [](TDetectForm &form) { form.reject(); }}),
    CaseName<EndCase>);

class QuitTest : public DetectFormTest, public testing::WithParamInterface<EndCase> {};

// The application is told to end while the dialog is up. Runs inside the application's own
// loop, as the request only reaches a running application.
TEST_P(QuitTest, EndingTheApplicationCancels) {
    script().deviceMask = 0x1;
    TDetectForm form(nullptr);
    int result = -1;

    // Queued so that it starts inside exec(), which makes the dialog's modal loop a nested one.
    // The captured locals stay valid, since exec() returns before they go out of scope.
    QTimer::singleShot(0, &form, [&] {
        result = ShowModalWhile(form, [&] { GetParam().end(form); });
        // Makes the outer exec() return whichever of the two loops the request ended.
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();

    EXPECT_EQ(result, ModalResultCancel);
    EXPECT_FALSE(form.isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Quit, QuitTest,
    testing::Values(EndCase{"Quit", [](TDetectForm &) { QCoreApplication::quit(); }},
                    EndCase{"Exit", [](TDetectForm &) { QCoreApplication::exit(0); }}),
    CaseName<EndCase>);

// A null parent marks the top-level window, for which just the size is compared. A null caption
// skips the caption check, while an empty one is compared as an empty string.
struct ControlCase {
    const char *name = nullptr;
    const char *className = nullptr;
    const char *parent = nullptr;
    QRect geometry;
    const char *caption = nullptr;
};

// Child positions are relative to their parent. The pieces fill the form exactly: 424 + 89 is 513
// across, and 112 + 57 is 169 down.
const ControlCase Controls[] = {
    {"DetectForm", "TDetectForm", nullptr, QRect(0, 0, 513, 169), "Device Selection"},
    {"Panel1", "QFrame", "DetectForm", QRect(424, 0, 89, 112), ""},
    {"GoButton", "PushButton", "Panel1", QRect(8, 8, 73, 25), "Go"},
    {"DetectButton", "PushButton", "Panel1", QRect(8, 40, 73, 25), "Redetect"},
    {"DeviceList", "QListWidget", "DetectForm", QRect(0, 0, 424, 112), nullptr},
    {"StatusMemo", "QPlainTextEdit", "DetectForm", QRect(0, 112, 513, 57), nullptr},
};

TEST_F(DetectFormTest, EveryControlSitsAtItsPlaceWithItsCaptionAndTag) {
    QWidget owner;
    TDetectForm form(&owner);
    Shown(form);

    // The panel is looked up by its object name while the other controls come from form members. A
    // row in Controls whose name has no entry here makes at() throw.
    const std::map<std::string, QWidget *> members = {
        {"DetectForm", &form},           {"Panel1", form.findChild<QFrame *>("Panel1")},
        {"GoButton", form.GoButton},     {"DetectButton", form.DetectButton},
        {"DeviceList", form.DeviceList}, {"StatusMemo", form.StatusMemo}};
    for (const ControlCase &c : Controls) {
        SCOPED_TRACE(c.name);
        QWidget *widget = members.at(c.name);
        EXPECT_EQ(widget->objectName(), QLatin1String(c.name));
        // The meta-object gives the exact class, so a subclass with its own Q_OBJECT macro would
        // not match.
        EXPECT_STREQ(widget->metaObject()->className(), c.className);
        if (c.parent == nullptr) {
            EXPECT_EQ(widget->size(), c.geometry.size());
        } else {
            ASSERT_NE(widget->parentWidget(), nullptr);
            EXPECT_EQ(widget->parentWidget()->objectName(), QLatin1String(c.parent));
            EXPECT_EQ(widget->geometry(), c.geometry);
        }
        if (c.caption != nullptr) {
            const auto *button = qobject_cast<QAbstractButton *>(widget);
            // Buttons carry their caption as text and windows as title; the panel is neither and
            // yields an empty string.
            const QString caption = button != nullptr    ? button->text()
                                    : widget->isWindow() ? widget->windowTitle()
                                                         : QString();
            EXPECT_EQ(caption, QLatin1String(c.caption));
        }
        const QVariant tag = widget->property("Tag");
        // Needed before the value check, as toInt() on a property that was not set also returns 0.
        ASSERT_TRUE(tag.isValid());
        EXPECT_EQ(tag.toInt(), 0);
    }
    // A QWidget with a parent is embedded in it unless it has a window flag, so both checks
    // together show that the form has an owner and is still a window of its own.
    EXPECT_TRUE(form.isWindow());
    EXPECT_EQ(form.parentWidget(), &owner);
}

TEST_F(DetectFormTest, ControlsBehaveAsTheirKindsSay) {
    script().deviceMask = 0xFF;
    TDetectForm form(nullptr);
    Shown(form);

    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    // A window of fixed size would have equal limits.
    EXPECT_NE(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.palette().color(QPalette::Window),
              QApplication::palette().color(QPalette::Button));
    EXPECT_EQ(form.palette().color(QPalette::WindowText),
              QApplication::palette().color(QPalette::WindowText));
    for (QWidget *widget :
         {static_cast<QWidget *>(&form), Go(form), Redetect(form), List(form), Memo(form)}) {
        EXPECT_EQ(widget->font().pixelSize(), 11) << widget->objectName().toStdString();
        EXPECT_EQ(widget->font().family(), QStringLiteral("MS Sans Serif"));
    }

    EXPECT_EQ(form.findChild<QFrame *>("Panel1")->frameShape(), QFrame::NoFrame);
    // An automatic default button would take Enter while the list has the focus, which the key
    // tests rule out.
    for (const PushButton *button : {form.GoButton, form.DetectButton}) {
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }

    EXPECT_EQ(form.DeviceList->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_FALSE(form.DeviceList->isSortingEnabled());
    for (int row = 0; row < 8; ++row) {
        // Eight rows of 13 pixels need 104, which fits into the list's initial height of 112.
        EXPECT_EQ(form.DeviceList->visualItemRect(form.DeviceList->item(row)).height(), 13);
    }

    EXPECT_FALSE(form.StatusMemo->isReadOnly());
    EXPECT_EQ(form.StatusMemo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(form.StatusMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form.StatusMemo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

class ResizeTest : public DetectFormTest, public testing::WithParamInterface<QSize> {};

TEST_P(ResizeTest, MemoKeepsItsHeightPanelItsWidthAndTheListFillsTheRest) {
    TDetectForm form(nullptr);
    Shown(form);
    const QSize size = GetParam();

    form.resize(size);
    // The layout may follow the resize later, so the memo's width serves as the sign that it has
    // run. At 513x169 the width already matches and nothing is waited for.
    ASSERT_TRUE(WaitUntil([&] { return form.StatusMemo->width() == size.width(); }));

    const int w = size.width();
    const int h = size.height();
    // At 700x400 the memo is at (0, 343) and 700 wide, the panel starts at x 611 with height 343,
    // and the list takes the remaining 611x343.
    EXPECT_EQ(form.StatusMemo->geometry(), QRect(0, h - 57, w, 57));
    EXPECT_EQ(form.findChild<QFrame *>("Panel1")->geometry(), QRect(w - 89, 0, 89, h - 57));
    EXPECT_EQ(form.DeviceList->geometry(), QRect(0, 0, w - 89, h - 57));
    // Button positions are relative to the panel, so they stay the same while the panel moves with
    // the right edge.
    EXPECT_EQ(form.GoButton->geometry(), QRect(8, 8, 73, 25));
    EXPECT_EQ(form.DetectButton->geometry(), QRect(8, 40, 73, 25));
}

INSTANTIATE_TEST_SUITE_P(Resize, ResizeTest,
                         testing::Values(QSize(700, 400), QSize(420, 150), QSize(513, 169)));

TEST_F(DetectFormTest, FocusStartsOnGoAndTabCyclesThroughTheControls) {
    TDetectForm form(nullptr);
    Shown(form);
    ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == form.GoButton; }));

    // Go already has the focus, so the order begins with the control after it, and the fourth Tab
    // has to wrap around to Go. The step from the memo shows that Tab moves the focus there
    // instead of being typed.
    const std::vector<QWidget *> expected = {Redetect(form), List(form), Memo(form), Go(form)};
    for (QWidget *next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next)
            << "expected " << next->objectName().toStdString();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), form.StatusMemo);
}

TEST_F(DetectFormTest, ModalDialogIsCentredOnTheScreen) {
    QWidget owner;
    // A small owner in the corner, so that a dialog centred on its owner would be clearly off the
    // screen's centre.
    owner.setGeometry(0, 0, 200, 100);
    TDetectForm form(&owner);
    QRect frame;
    QRect inside;
    QPoint screenCentre;

    ShowModalWhile(form, [&] {
        // The geometry is taken while the dialog is up, since closing it ends the modal call
        // before the checks run.
        frame = form.frameGeometry();
        inside = form.geometry();
        screenCentre = form.screen()->geometry().center();
        form.close();
    });

    // The frame is not known before the first show, so the dialog sits in the middle of the
    // screen give or take its frame.
    EXPECT_LE(std::abs(inside.center().x() - screenCentre.x()), frame.width() - inside.width() + 1);
    // The tolerance is the frame's share of the size plus 1 for the rounding in QRect::center(). A
    // frame 30 pixels taller than the inside allows a distance of 31.
    EXPECT_LE(std::abs(inside.center().y() - screenCentre.y()),
              frame.height() - inside.height() + 1);
}

} // namespace
