// SPDX-License-Identifier: MIT
// What a screen reader learns of the panel's own controls. A toggle button and an
// indicator paint themselves, so without these they reach assistive technology as
// unnamed panels and images.
#pragma once

#include "ImageControl.h"

#include <QAccessible>

#include <chrono>

class QObject;

// Lets Qt find the accessible interfaces of TSpeedButton and TImageControl. Each control
// calls it when it is created; the first call installs them, later calls do nothing.
void InstallPanelAccessibility();

// Tells an active screen reader that the control's checked state has changed. Without
// one, Qt has nobody to tell, so the call stops at the first test.
inline void AnnounceCheckedChange(QObject *control) {
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(control, changed);
        QAccessible::updateAccessibility(&event);
    }
}

// The indicators' readings are announced together, at most once in this time: each
// announcement is a message on the accessibility bus, and all 48 lines can change on every
// tick of the poll, far more often than anyone can listen.
constexpr std::chrono::milliseconds ReadingAnnouncementInterval{100};

void ScheduleReadingAnnouncement(TImageControl *indicator, LineReading before);

// Tells an active screen reader, within ReadingAnnouncementInterval, that the indicator's
// reading has changed from `before` (as a change of its checked state and of its
// description), unless it has changed back by then.
inline void AnnounceReadingChange(TImageControl *indicator, LineReading before) {
    if (QAccessible::isActive()) {
        ScheduleReadingAnnouncement(indicator, before);
    }
}
