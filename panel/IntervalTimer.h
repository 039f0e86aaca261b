// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QSocketNotifier;

// A repeating timer whose ticks arrive on the GUI thread through the event loop, like
// QTimer's, but driven by a periodic kernel timer (timerfd) watched by the loop. Its period
// does not drift with the time each tick takes, so it keeps a true 1 ms rhythm where a 1 ms
// QTimer, whose waits the event loop rounds up to whole milliseconds, delivers 900 to 950
// ticks a second. A late tick is not made up: expirations that pile up while the GUI
// thread is busy count as one tick. The kernel's timer slack does not apply to a timerfd,
// so nothing here needs to lower it.
class IntervalTimer : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Interval READ Interval WRITE SetInterval)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)

public:
    explicit IntervalTimer(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(IntervalTimer)
    ~IntervalTimer() override;

    int Interval() const { return interval; }
    void SetInterval(int milliseconds);
    bool Enabled() const { return enabled; }
    void SetEnabled(bool on);

Q_SIGNALS:
    void Timer(QObject *Sender);

private:
    void Arm();
    void Expired();

    int interval = 1000;
    bool enabled = false;
    int fd = -1;
    QSocketNotifier *notifier = nullptr;
};
