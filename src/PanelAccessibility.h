// What a screen reader learns of the panel's own controls. A toggle button and an
// indicator paint themselves, so without these they reach assistive technology as
// unnamed panels and images.
#pragma once

#include <QAccessible>

class QObject;

// Lets Qt find the accessible interfaces of TSpeedButton and TImageControl. Each control
// calls it when it is created; the first call installs them, later calls do nothing.
void InstallPanelAccessibility();

// Tells an active screen reader that the control's checked state may have changed. Without
// one, Qt has nobody to tell, so the call stops at the first test.
inline void AnnounceCheckedChange(QObject *control) {
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(control, changed);
        QAccessible::updateAccessibility(&event);
    }
}

// Tells an active screen reader that the control's description has changed.
inline void AnnounceDescriptionChange(QObject *control) {
    if (QAccessible::isActive()) {
        QAccessibleEvent event(control, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}
