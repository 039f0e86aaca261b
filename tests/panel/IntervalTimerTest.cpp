// SPDX-License-Identifier: MIT
// The poll's timer: ticks come through the event loop, a disabled timer is silent, and a
// GUI thread that was held up gets one tick afterwards, not one for every period it missed.
#include "IntervalTimer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class IntervalTimerTest : public testing::Test {
protected:
    void SetUp() override {
        QObject::connect(&timer, &IntervalTimer::Timer,
                         [this](QObject *sender) { senders.push_back(sender); });
    }

    // Runs the event loop for about the given time; the count that matters never depends
    // on how long this really took.
    static void RunEventLoopFor(std::chrono::milliseconds duration) {
        QDeadlineTimer deadline(duration);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    IntervalTimer timer;
    std::vector<QObject *> senders;
};

TEST_F(IntervalTimerTest, StartsDisabledAtOneSecondAndKeepsAtLeastOneMillisecond) {
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000);
    timer.SetInterval(0);
    EXPECT_EQ(timer.Interval(), 1);
    timer.SetInterval(25);
    EXPECT_EQ(timer.Interval(), 25);
}

TEST_F(IntervalTimerTest, TicksArriveThroughTheEventLoopWithTheTimerAsSender) {
    timer.SetInterval(1);
    timer.SetEnabled(true);
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(senders.empty()) << "a tick ran outside the event loop";

    ASSERT_TRUE(QTest::qWaitFor([this] { return senders.size() >= 5; }, 10000));
    for (QObject *sender : senders) {
        EXPECT_EQ(sender, &timer);
    }
}

// Each way of leaving the timer off, with time enough for many periods to pass.
struct SilentCase {
    const char *name;
    std::function<void(IntervalTimer &)> leaveOff;
};

class DisabledTimerTest : public IntervalTimerTest,
                          public testing::WithParamInterface<SilentCase> {};

TEST_P(DisabledTimerTest, NeverTicks) {
    timer.SetInterval(1);
    GetParam().leaveOff(timer);
    senders.clear();
    RunEventLoopFor(50ms);
    EXPECT_TRUE(senders.empty()) << senders.size() << " ticks";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DisabledTimerTest,
    testing::Values(SilentCase{"NeverEnabled", [](IntervalTimer &) {}},
                    // Periods expired while the loop was not running are dropped with the timer.
                    SilentCase{"DisabledWithExpiriesPending",
                               [](IntervalTimer &timer) {
                                   timer.SetEnabled(true);
                                   std::this_thread::sleep_for(10ms);
                                   timer.SetEnabled(false);
                               }},
                    SilentCase{"DisabledAfterTicking",
                               [](IntervalTimer &timer) {
                                   QSignalSpy ticks(&timer, &IntervalTimer::Timer);
                                   timer.SetEnabled(true);
                                   EXPECT_TRUE(ticks.wait(10000));
                                   timer.SetEnabled(false);
                               }},
                    // A new interval must not switch a stopped timer on.
                    SilentCase{"IntervalChangedWhileOff",
                               [](IntervalTimer &timer) { timer.SetInterval(2); }}),
    [](const testing::TestParamInfo<SilentCase> &silentCase) { return silentCase.param.name; });

TEST_F(IntervalTimerTest, AThreadHeldUpGetsOneTickNotOneForEveryPeriodMissed) {
    timer.SetInterval(1);
    timer.SetEnabled(true);
    // Twenty periods pass while the GUI thread is busy elsewhere.
    std::this_thread::sleep_for(20ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(senders.size(), 1u);
}

TEST_F(IntervalTimerTest, TicksNoMoreOftenThanItsInterval) {
    QElapsedTimer clock;
    clock.start();
    timer.SetInterval(20);
    timer.SetEnabled(true);
    RunEventLoopFor(200ms);
    const auto periods = static_cast<size_t>(clock.nsecsElapsed() / 20'000'000);
    EXPECT_LE(senders.size(), periods + 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !senders.empty(); }, 10000));
}

TEST_F(IntervalTimerTest, ANewIntervalTakesEffectWhileRunning) {
    timer.SetInterval(1000);
    timer.SetEnabled(true);
    timer.SetInterval(1);
    // At a second per tick not even one would come in time.
    EXPECT_TRUE(QTest::qWaitFor([this] { return senders.size() >= 2; }, 900));
}

} // namespace
