// SPDX-License-Identifier: MIT
// The main window as assistive technology reads it, through Qt's own accessibility
// interfaces: every toggle button and indicator is a named checkable button whose state
// follows the board, a change is announced to an active screen reader, and the press
// action works a control exactly as a mouse click does.
#include "MainUnit.h"
#include "OlvaneDouble.h"
#include "PanelAccessibility.h"

#include <QAccessible>
#include <QPushButton>
#include <QTest>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using olvane_double::Call;
using olvane_double::callsOf;
using olvane_double::Function;

namespace {

// What a screen reader should hear of one control, read from the board's own terms.
struct Expected {
    QString objectName;
    QString name;
};

const std::vector<Expected> &ToggleButtons() {
    static const std::vector<Expected> buttons{
        {"OutButton1A", "Output Port A Group 0"}, {"OutButton1B", "Output Port B Group 0"},
        {"OutButton1C", "Output Port C Group 0"}, {"OutButton2A", "Output Port A Group 1"},
        {"OutButton2B", "Output Port B Group 1"}, {"OutButton2C", "Output Port C Group 1"},
        {"TristateButton", "Tristate All"},
    };
    return buttons;
}

// Line n is Image(n+1), bit n % 8 of port n / 8.
QString IndicatorName(int line) {
    static const char *const ports[] = {"A0", "B0", "C0", "A1", "B1", "C1"};
    return QString("Line %1, port %2 bit %3").arg(line).arg(ports[line / 8]).arg(line % 8);
}

// The role that Qt gives its own checkable push button (a check box, in Qt 6.4): the role
// under which a screen reader reads a button's checked state.
QAccessible::Role CheckableButtonRole() {
    QPushButton button;
    button.setCheckable(true);
    return QAccessible::queryAccessibleInterface(&button)->role();
}

bool LineHigh(const std::array<uint8_t, 6> &levels, int line) {
    return ((levels[static_cast<size_t>(line / 8)] >> (line % 8)) & 1) != 0;
}

// The announcements that reach Qt's accessibility update handler, by control.
struct Announcement {
    const QObject *control;
    QAccessible::Event type;
    bool checkedChanged;
};
std::vector<Announcement> *announcements = nullptr;

// Records the changes of state and of description; Qt's own news of widgets shown, hidden
// or destroyed is not the panel's.
void RecordAnnouncement(QAccessibleEvent *event) {
    if (announcements == nullptr || (event->type() != QAccessible::StateChanged &&
                                     event->type() != QAccessible::DescriptionChanged)) {
        return;
    }
    bool checkedChanged = false;
    if (const auto *change = dynamic_cast<QAccessibleStateChangeEvent *>(event)) {
        checkedChanged = change->changedStates().checked;
    }
    announcements->push_back({event->object(), event->type(), checkedChanged});
}

class AccessibilityTest : public testing::Test {
protected:
    void SetUp() override {
        olvane_double::reset();
        window = std::make_unique<TMainForm>();
        // The tests drive each tick themselves.
        window->ReadTime->SetEnabled(false);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        olvane_double::calls().clear();
    }

    void TearDown() override {
        StopListening();
        window.reset();
    }

    TImageControl *Indicator(int line) const {
        return window->findChild<TImageControl *>(QString("Image%1").arg(line + 1));
    }
    TSpeedButton *Button(const QString &name) const {
        return window->findChild<TSpeedButton *>(name);
    }

    void Tick(const std::array<uint8_t, 6> &levels) {
        olvane_double::script().levels = levels;
        window->ReadTimeTimer(window->ReadTime);
    }

    // Stands in for a screen reader: Qt treats accessibility as active and hands every
    // announcement to the recorder instead of a platform bridge.
    void Listen() {
        announcements = &heard;
        previousHandler = QAccessible::installUpdateHandler(&RecordAnnouncement);
        SetActive(true);
    }
    void StopListening() {
        if (announcements == nullptr) {
            return;
        }
        SetActive(false);
        QAccessible::installUpdateHandler(previousHandler);
        announcements = nullptr;
    }
    static void SetActive(bool active);

    // What is heard once the indicators' changes have been announced.
    std::map<const QObject *, std::multiset<QAccessible::Event>> HeardAfterInterval() {
        const auto margin = std::chrono::milliseconds(100);
        QTest::qWait(static_cast<int>((ReadingAnnouncementInterval + margin).count()));
        return TakeAnnouncements();
    }

    // Each control's announcements since the last call, by type.
    std::map<const QObject *, std::multiset<QAccessible::Event>> TakeAnnouncements() {
        std::map<const QObject *, std::multiset<QAccessible::Event>> byControl;
        for (const Announcement &announcement : heard) {
            byControl[announcement.control].insert(announcement.type);
            if (announcement.type == QAccessible::StateChanged) {
                EXPECT_TRUE(announcement.checkedChanged)
                    << "a state change that is not about the checked state";
            }
        }
        heard.clear();
        return byControl;
    }

    // Checks what every indicator reports for these levels (nullopt: no level read yet).
    void ExpectIndicatorsRead(const std::optional<std::array<uint8_t, 6>> &levels) {
        for (int line = 0; line < 48; ++line) {
            SCOPED_TRACE("line " + std::to_string(line));
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(Indicator(line));
            ASSERT_NE(face, nullptr);
            EXPECT_EQ(face->role(), CheckableButtonRole());
            EXPECT_EQ(face->text(QAccessible::Name), IndicatorName(line));
            EXPECT_TRUE(face->state().checkable);
            const bool high = levels && LineHigh(*levels, line);
            EXPECT_EQ(face->state().checked, high);
            EXPECT_EQ(face->text(QAccessible::Description),
                      !levels ? QString() : (high ? "high" : "low"));
        }
    }

    void ExpectButtonsDown(const std::set<QString> &down) {
        for (const Expected &button : ToggleButtons()) {
            SCOPED_TRACE(button.objectName.toStdString());
            QAccessibleInterface *face =
                QAccessible::queryAccessibleInterface(Button(button.objectName));
            ASSERT_NE(face, nullptr);
            EXPECT_EQ(face->role(), CheckableButtonRole());
            EXPECT_EQ(face->text(QAccessible::Name), button.name);
            EXPECT_TRUE(face->state().checkable);
            EXPECT_EQ(face->state().checked, down.count(button.objectName) == 1);
        }
    }

    std::unique_ptr<TMainForm> window;
    std::vector<Announcement> heard;
    QAccessible::UpdateHandler previousHandler = nullptr;
};

void AccessibilityTest::SetActive(bool active) {
    QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(active);
}

// A changed reading: the checked state and the description.
const std::multiset<QAccessible::Event> ReadingChange{QAccessible::StateChanged,
                                                      QAccessible::DescriptionChanged};

const std::array<uint8_t, 6> Pattern{0x01, 0x80, 0xA5, 0x5A, 0x00, 0xFF};

TEST_F(AccessibilityTest, EveryControlIsANamedCheckableButtonFollowingTheBoard) {
    // A few names spelled out, so that the rule above is checked against the board.
    for (const auto &[line, name] : std::map<int, QString>{{0, "Line 0, port A0 bit 0"},
                                                           {15, "Line 15, port B0 bit 7"},
                                                           {26, "Line 26, port A1 bit 2"},
                                                           {47, "Line 47, port C1 bit 7"}}) {
        EXPECT_EQ(QAccessible::queryAccessibleInterface(Indicator(line))->text(QAccessible::Name),
                  name);
    }
    // 55 distinct names: nothing else in the window shares one with these controls.
    std::set<QString> names;
    for (int line = 0; line < 48; ++line) {
        names.insert(
            QAccessible::queryAccessibleInterface(Indicator(line))->text(QAccessible::Name));
    }
    for (const Expected &button : ToggleButtons()) {
        names.insert(button.name);
    }
    EXPECT_EQ(names.size(), 55u);

    ExpectButtonsDown({});
    ExpectIndicatorsRead(std::nullopt); // before the first poll
    Tick(Pattern);
    ExpectIndicatorsRead(Pattern);
    const std::array<uint8_t, 6> oneLineDown{0x00, 0x80, 0xA5, 0x5A, 0x00, 0xFF};
    Tick(oneLineDown);
    ExpectIndicatorsRead(oneLineDown);

    QTest::mouseClick(window->OutButton2A, Qt::LeftButton);
    QTest::mouseClick(window->TristateButton, Qt::LeftButton);
    ExpectButtonsDown({"OutButton2A", "TristateButton"});
    // The click asked for a full redraw: each line reads again as the board has it.
    Tick(Pattern);
    ExpectIndicatorsRead(Pattern);
    QTest::mouseClick(window->OutButton2A, Qt::LeftButton);
    ExpectButtonsDown({"TristateButton"});
}

// Every reading that the poll can give an indicator, "no reading" included, and what a
// screen reader hears when the reading changes to it from a high line.
struct ReadingCase {
    const char *name;
    LineReading reading;
    bool checked;
    const char *description;
};

class IndicatorReadingTest : public AccessibilityTest,
                             public testing::WithParamInterface<ReadingCase> {};

TEST_P(IndicatorReadingTest, IsReadAsItsLevel) {
    const ReadingCase &test = GetParam();
    TImageControl *indicator = Indicator(26);
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(indicator);
    indicator->SetReading(LineReading::High); // before the screen reader starts
    Listen();
    indicator->SetReading(test.reading);
    EXPECT_EQ(indicator->Reading(), test.reading);
    EXPECT_EQ(face->state().checked, test.checked);
    EXPECT_EQ(face->text(QAccessible::Description), test.description);
    EXPECT_EQ(face->text(QAccessible::Name), "Line 26, port A1 bit 2");
    const auto heardNow = HeardAfterInterval();
    if (test.reading == LineReading::High) {
        EXPECT_TRUE(heardNow.empty()) << "the same reading again is no news";
    } else {
        EXPECT_EQ(heardNow.size(), 1u);
        EXPECT_EQ(heardNow.at(indicator), ReadingChange);
    }
}

INSTANTIATE_TEST_SUITE_P(Readings, IndicatorReadingTest,
                         testing::Values(ReadingCase{"Unknown", LineReading::Unknown, false, ""},
                                         ReadingCase{"Low", LineReading::Low, false, "low"},
                                         ReadingCase{"High", LineReading::High, true, "high"},
                                         ReadingCase{"NoReading", LineReading::NoReading, false,
                                                     "no reading"}),
                         [](const auto &test) { return test.param.name; });

TEST_F(AccessibilityTest, EachControlIsReachedFromTheWindow) {
    QAccessibleInterface *windowFace = QAccessible::queryAccessibleInterface(window.get());
    ASSERT_NE(windowFace, nullptr);
    std::set<QObject *> reached;
    for (int child = 0; child < windowFace->childCount(); ++child) {
        reached.insert(windowFace->child(child)->object());
    }
    for (int line = 0; line < 48; ++line) {
        EXPECT_EQ(reached.count(Indicator(line)), 1u) << "line " << line;
    }
    for (const Expected &button : ToggleButtons()) {
        EXPECT_EQ(reached.count(Button(button.objectName)), 1u) << button.objectName.toStdString();
    }
}

TEST_F(AccessibilityTest, AnActiveScreenReaderHearsEachChangeOfLevelAndOfDown) {
    Listen();
    Tick(Pattern); // the first poll gives every line its first level
    EXPECT_TRUE(heard.empty()) << "the levels are announced together, after the tick";
    auto heardNow = HeardAfterInterval();
    for (int line = 0; line < 48; ++line) {
        EXPECT_EQ(heardNow[Indicator(line)], ReadingChange) << "line " << line;
    }
    EXPECT_EQ(heardNow.size(), 48u);

    Tick(Pattern); // nothing changed
    EXPECT_TRUE(HeardAfterInterval().empty());

    Tick({0x01, 0x80, 0xA5, 0x5A, 0x10, 0xFF}); // line 36 goes high
    heardNow = HeardAfterInterval();
    EXPECT_EQ(heardNow.size(), 1u);
    EXPECT_EQ(heardNow[Indicator(36)], ReadingChange);

    // Within one interval: line 0 goes low, high and low again, and line 36 low and back
    // high. The screen reader hears line 0 once, and nothing of line 36.
    Tick({0x00, 0x80, 0xA5, 0x5A, 0x00, 0xFF});
    Tick({0x01, 0x80, 0xA5, 0x5A, 0x10, 0xFF});
    Tick({0x00, 0x80, 0xA5, 0x5A, 0x10, 0xFF});
    heardNow = HeardAfterInterval();
    EXPECT_EQ(heardNow.size(), 1u);
    EXPECT_EQ(heardNow[Indicator(0)], ReadingChange);

    // A click redraws every line at the next poll, but only a changed level is news.
    QTest::mouseClick(Indicator(36), Qt::LeftButton);
    Tick({0x00, 0x80, 0xA5, 0x5A, 0x00, 0xFF});
    heardNow = HeardAfterInterval();
    EXPECT_EQ(heardNow.size(), 1u);
    EXPECT_EQ(heardNow[Indicator(36)], ReadingChange);

    // A button is announced as it flips: it changes only when someone works it.
    QTest::mouseClick(window->OutButton1B, Qt::LeftButton);
    heardNow = TakeAnnouncements();
    EXPECT_EQ(heardNow.size(), 1u);
    EXPECT_EQ(heardNow[window->OutButton1B], std::multiset{QAccessible::StateChanged});
    QTest::mouseClick(window->TristateButton, Qt::LeftButton);
    heardNow = TakeAnnouncements();
    EXPECT_EQ(heardNow.size(), 1u);
    EXPECT_EQ(heardNow[window->TristateButton], std::multiset{QAccessible::StateChanged});

    // A window that goes while its changes wait to be announced takes them with it.
    Tick({0xFF, 0x80, 0xA5, 0x5A, 0x00, 0xFF});
    window.reset();
    EXPECT_TRUE(HeardAfterInterval().empty());
}

TEST_F(AccessibilityTest, WithNoScreenReaderNothingIsAnnounced) {
    Listen();
    SetActive(false);
    Tick(Pattern);
    Tick({0xFE, 0x7F, 0x5A, 0xA5, 0xFF, 0x00});
    QTest::mouseClick(window->OutButton1B, Qt::LeftButton);
    EXPECT_TRUE(HeardAfterInterval().empty());
}

// A press from a screen reader against a click of the mouse, on a fresh window each.
enum class Press { Mouse, Action };

struct PressCase {
    const char *name;
    const char *control;
};

class PressActionTest : public AccessibilityTest, public testing::WithParamInterface<PressCase> {
protected:
    // The calls that two presses of the control send, and the states it reports after each.
    std::vector<std::string> PressTwice(Press press) {
        Tick(Pattern);
        olvane_double::calls().clear();
        auto *control = window->findChild<QWidget *>(GetParam().control);
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(control);
        std::vector<std::string> seen;
        for (int round = 0; round < 2; ++round) {
            if (press == Press::Mouse) {
                QTest::mouseClick(control, Qt::LeftButton);
            } else {
                EXPECT_TRUE(face->actionInterface()->actionNames().contains(
                    QAccessibleActionInterface::pressAction()));
                face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            }
            seen.push_back(std::string("checked ") + (face->state().checked ? "1" : "0") +
                           (RefreshAll ? " refresh" : ""));
        }
        for (const Call &call : olvane_double::calls()) {
            seen.push_back(std::to_string(static_cast<int>(call.function)) + " line " +
                           std::to_string(call.line) + " level " + std::to_string(call.level) +
                           " mask " + std::to_string(call.directionMask) + " tristate " +
                           std::to_string(call.tristate));
        }
        return seen;
    }
};

TEST_P(PressActionTest, APressActionDoesWhatAMouseClickDoes) {
    std::vector<std::string> byMouse;
    ASSERT_NO_FATAL_FAILURE(byMouse = PressTwice(Press::Mouse));
    window.reset();
    SetUp();
    std::vector<std::string> byAction;
    ASSERT_NO_FATAL_FAILURE(byAction = PressTwice(Press::Action));
    EXPECT_EQ(byAction, byMouse);
    EXPECT_EQ(byMouse.size(), 4u) << "two presses, two device calls";
}

INSTANTIATE_TEST_SUITE_P(Controls, PressActionTest,
                         testing::Values(PressCase{"PortButton", "OutButton2B"},
                                         PressCase{"TristateButton", "TristateButton"},
                                         PressCase{"HighLine", "Image1"},
                                         PressCase{"LowLine", "Image2"}),
                         [](const auto &test) { return test.param.name; });

} // namespace
