// SPDX-License-Identifier: MIT
#include "ImageControl.h"

#include "PanelAccessibility.h"

#include <QMouseEvent>
#include <QPainter>

TImageControl::TImageControl(QWidget *parent) : QWidget(parent) {
    InstallPanelAccessibility();
}

void TImageControl::SetPicture(const QPixmap &picture) {
    CurrentPicture = picture;
    // A picture that covers the control without transparency hides everything behind
    // it, so the window's background need not be painted first.
    const bool covers = picture.width() >= width() && picture.height() >= height();
    setAttribute(Qt::WA_OpaquePaintEvent, covers && !picture.hasAlphaChannel());
    update();
}

void TImageControl::SetReading(LineReading reading) {
    if (reading == CurrentReading) {
        return;
    }
    const LineReading before = CurrentReading;
    CurrentReading = reading;
    AnnounceReadingChange(this, before);
}

void TImageControl::PerformClick() {
    Q_EMIT Click(this);
}

void TImageControl::paintEvent(QPaintEvent * /*event*/) {
    // Blank until the first poll: what lies behind the control shows through.
    if (CurrentPicture.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, CurrentPicture);
}

void TImageControl::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        LeftPressed = true;
    }
}

void TImageControl::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !LeftPressed) {
        return;
    }
    LeftPressed = false;
    if (rect().contains(event->position().toPoint())) {
        PerformClick();
    }
}

void TImageControl::mouseDoubleClickEvent(QMouseEvent * /*event*/) {
    // The second press of a double click is not a click: its release must run nothing.
    LeftPressed = false;
}
