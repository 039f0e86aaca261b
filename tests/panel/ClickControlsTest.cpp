// SPDX-License-Identifier: MIT
// The two clickable controls of the main window under real mouse events: the toggle
// button and the image control.
#include "ImageControl.h"
#include "SpeedButton.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Sends synthesized mouse events to two clickable widgets and checks how many clicks they report
// and, for the toggle button, which state a handler sees at that moment. Perform turns a Gesture
// into press, move and release events on whatever widget it is given, so both parameterized suites
// share the gestures and differ in the expectations of their rows. The tests show a window and
// wait for its exposure before they send input or grab pixels. Two plain tests cover what gestures
// cannot: keyboard input to the button and the painting of the image.
enum class Gesture { Click, TwoClicks, DoubleClick, ReleasedOutside, RightClick, MovedOutAndBack };

// Both points are in the control's own coordinates. (5, 5) lies inside the 193x25 button and the
// 24x24 image alike, while the outside point follows the width: x is 203 for the button and 34 for
// the image.
void Perform(QWidget &control, Gesture gesture) {
    const QPoint inside(5, 5);
    const QPoint outside(control.width() + 10, 5);
    switch (gesture) {
    case Gesture::Click:
        QTest::mouseClick(&control, Qt::LeftButton, {}, inside);
        break;
    case Gesture::TwoClicks:
        QTest::mouseClick(&control, Qt::LeftButton, {}, inside);
        QTest::mouseClick(&control, Qt::LeftButton, {}, inside);
        break;
    case Gesture::DoubleClick:
        // What the platform delivers for a double click: the second press arrives as a
        // double-click event.
        QTest::mousePress(&control, Qt::LeftButton, {}, inside);
        QTest::mouseRelease(&control, Qt::LeftButton, {}, inside);
        QTest::mouseDClick(&control, Qt::LeftButton, {}, inside);
        QTest::mouseRelease(&control, Qt::LeftButton, {}, inside);
        break;
    case Gesture::ReleasedOutside:
        QTest::mousePress(&control, Qt::LeftButton, {}, inside);
        QTest::mouseRelease(&control, Qt::LeftButton, {}, outside);
        break;
    case Gesture::RightClick:
        QTest::mouseClick(&control, Qt::RightButton, {}, inside);
        break;
    case Gesture::MovedOutAndBack:
        // The pointer leaves while the button is held but is back before the release, so this
        // differs from ReleasedOutside in where the release lands.
        QTest::mousePress(&control, Qt::LeftButton, {}, inside);
        QTest::mouseMove(&control, outside);
        QTest::mouseMove(&control, inside);
        QTest::mouseRelease(&control, Qt::LeftButton, {}, inside);
        break;
    }
}

struct ButtonCase {
    const char *name;
    Gesture gesture;
    // Holds what Down() returned inside the handler, one entry per expected click, so its length
    // is also the expected click count. {true, false} means two clicks, the first switching on and
    // the second off.
    std::vector<bool> downSeenByEachClick;
    bool downAfter;
};

class SpeedButtonTest : public testing::TestWithParam<ButtonCase> {};

TEST_P(SpeedButtonTest, FlipsDownBeforeEachClickIsReported) {
    const ButtonCase &test = GetParam();
    QWidget window;
    window.resize(300, 100);
    TSpeedButton button(&window);
    button.setGeometry(10, 10, 193, 25);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::vector<bool> downSeen;
    // Down() is read while the signal is being delivered. If the button flipped after emitting, a
    // first click would record false here although the final state would still be right.
    QObject::connect(&button, &TSpeedButton::Click, [&](QObject *sender) {
        EXPECT_EQ(sender, &button);
        downSeen.push_back(button.Down());
    });

    Perform(button, test.gesture);
    EXPECT_EQ(downSeen, test.downSeenByEachClick);
    EXPECT_EQ(button.Down(), test.downAfter);
}

// The button starts up. A double click counts as two clicks and ends up again, just like two
// separate ones; the rows without a click leave the state untouched.
INSTANTIATE_TEST_SUITE_P(
    Gestures, SpeedButtonTest,
    testing::Values(ButtonCase{"Click", Gesture::Click, {true}, true},
                    ButtonCase{"TwoClicks", Gesture::TwoClicks, {true, false}, false},
                    ButtonCase{"DoubleClick", Gesture::DoubleClick, {true, false}, false},
                    ButtonCase{"ReleasedOutside", Gesture::ReleasedOutside, {}, false},
                    ButtonCase{"RightClick", Gesture::RightClick, {}, false},
                    ButtonCase{"MovedOutAndBack", Gesture::MovedOutAndBack, {true}, true}),
    [](const auto &test) { return test.param.name; });

TEST(SpeedButton, IsWorkedByMouseOnly) {
    QWidget window;
    // Gives the keyboard focus somewhere else to be. The window owns this widget and deletes it.
    auto *other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    TSpeedButton button(&window);
    button.SetCaption(QStringLiteral("&Output"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);

    int clicks = 0;
    QObject::connect(&button, &TSpeedButton::Click, [&] { ++clicks; });
    other->setFocus();
    // Alt+O is the shortcut that "&Output" would give an ordinary Qt button. The later keys go to
    // the window and then straight to the button, so neither shortcut nor delivered key may toggle
    // it; the single mouse click accounts for the count of 1 and for Down() being true.
    QTest::keyClick(&window, Qt::Key_O, Qt::AltModifier);
    QTest::keyClick(&window, Qt::Key_Space);
    QTest::keyClick(&button, Qt::Key_Space);
    QTest::keyClick(&button, Qt::Key_Return);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_FALSE(button.hasFocus());
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(button.Down());
    EXPECT_EQ(button.Caption(), "&Output");
}

struct ImageCase {
    const char *name;
    Gesture gesture;
    int clicks;
};

class ImageControlTest : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageControlTest, ReportsALeftPressAndReleaseInsideAsOneClick) {
    const ImageCase &test = GetParam();
    QWidget window;
    window.resize(100, 100);
    TImageControl image(&window);
    image.setGeometry(10, 10, 24, 24);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int clicks = 0;
    QObject::connect(&image, &TImageControl::Click, [&](QObject *sender) {
        EXPECT_EQ(sender, &image);
        ++clicks;
    });

    Perform(image, test.gesture);
    EXPECT_EQ(clicks, test.clicks);
}

// Here a double click is one click where two separate clicks are two: the second press arrives as
// a double-click event, which this control does not count, unlike the toggle button.
INSTANTIATE_TEST_SUITE_P(Gestures, ImageControlTest,
                         testing::Values(ImageCase{"Click", Gesture::Click, 1},
                                         ImageCase{"TwoClicks", Gesture::TwoClicks, 2},
                                         ImageCase{"DoubleClick", Gesture::DoubleClick, 1},
                                         ImageCase{"ReleasedOutside", Gesture::ReleasedOutside, 0},
                                         ImageCase{"RightClick", Gesture::RightClick, 0}),
                         [](const auto &test) { return test.param.name; });

TEST(ImageControl, DrawsItsOwnCopyOfThePictureAtItsTopLeft) {
    QWidget window;
    window.resize(100, 100);
    TImageControl image(&window);
    image.setGeometry(10, 10, 24, 24);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The pixmap lives on the heap so that it can be destroyed before the control is painted. A
    // control that kept a pointer to it would have nothing valid left to draw.
    auto picture = std::make_unique<QPixmap>(24, 24);
    picture->fill(Qt::red);
    image.SetPicture(*picture);
    picture.reset();

    const QImage shown = image.grab().toImage();
    // The first and last pixels of the 24x24 area are both red only if the picture starts at the
    // corner and is not shifted.
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(23, 23), QColor(Qt::red));
}

} // namespace
