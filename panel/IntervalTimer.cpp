// SPDX-License-Identifier: MIT
#include "IntervalTimer.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

// Turns a periodic kernel timer into Timer signals. Both setters go through Arm, which programs
// the descriptor and switches the notifier; the notifier's activation runs Expired, which emits
// the signal. The object owns the descriptor and starts disarmed.
IntervalTimer::IntervalTimer(QObject *parent)
    : QObject(parent), fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (fd < 0) {
        qFatal("IntervalTimer: timerfd_create failed");
    }
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    notifier->setEnabled(false);
    connect(notifier, &QSocketNotifier::activated, this, &IntervalTimer::Expired);
}

IntervalTimer::~IntervalTimer() {
    // Left to QObject's child cleanup, the notifier would outlive the descriptor it watches.
    delete notifier;
    close(fd);
}

void IntervalTimer::SetInterval(int milliseconds) {
    // A zero it_value would disarm the timerfd.
    interval = milliseconds > 0 ? milliseconds : 1;
    Arm();
}

void IntervalTimer::SetEnabled(bool on) {
    enabled = on;
    Arm();
}

void IntervalTimer::Arm() {
    // Stays all zero when disabled, which disarms; 1500 ms becomes 1 s and 500000000 ns.
    itimerspec period{};
    if (enabled) {
        period.it_interval.tv_sec = interval / 1000;
        period.it_interval.tv_nsec = static_cast<long>(interval % 1000) * 1000000L;
        period.it_value = period.it_interval;
    }
    timerfd_settime(fd, 0, &period, nullptr);
    notifier->setEnabled(enabled);
}

void IntervalTimer::Expired() {
    uint64_t expirations = 0;
    // Reading resets the count: however many periods passed, this is one tick.
    if (read(fd, &expirations, sizeof expirations) != sizeof expirations) {
        return;
    }
    if (enabled) {
        Q_EMIT Timer(this);
    }
}
