// SPDX-License-Identifier: MIT
#include "SpeedButton.h"

#include "PanelAccessibility.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

// Draws a toggle button and turns mouse input into clicks. A left press and the moves that follow
// change only how the button looks; a release inside its rectangle goes through PerformClick,
// which flips the latched state with SetDown and then emits Click. Painting combines the latched
// state with the held press.
TSpeedButton::TSpeedButton(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    InstallPanelAccessibility();
}

void TSpeedButton::SetDown(bool down) {
    // Setting the state it already has neither repaints nor announces; SetDown never emits Click,
    // so code can set the button without running the click handlers.
    if (down != DownValue) {
        DownValue = down;
        update();
        AnnounceCheckedChange(this);
    }
}

void TSpeedButton::SetCaption(const QString &caption) {
    CaptionText = caption;
    update();
}

QSize TSpeedButton::sizeHint() const {
    return {fontMetrics().horizontalAdvance(CaptionText) + 16, fontMetrics().height() + 10};
}

void TSpeedButton::paintEvent(QPaintEvent * /*event*/) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.state |= QStyle::State_Raised;
    // A held press shows sunk as well as a latched button.
    if (DownValue || (LeftPressed && PointerInside)) {
        option.state |= QStyle::State_Sunken | QStyle::State_On;
        option.state &= ~QStyle::State_Raised;
    }
    option.features = QStyleOptionButton::None;
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    QRect textArea = rect();
    if (option.state & QStyle::State_Sunken) {
        textArea.translate(1, 1);
    }
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(textArea, Qt::AlignCenter | Qt::TextSingleLine, CaptionText);
}

void TSpeedButton::mousePressEvent(QMouseEvent *event) {
    // A double click's second press arrives here too (QWidget turns it into a press), so
    // every click of a double click flips the button.
    if (event->button() == Qt::LeftButton) {
        LeftPressed = true;
        PointerInside = true;
        update();
    }
}

void TSpeedButton::mouseMoveEvent(QMouseEvent *event) {
    if (!LeftPressed) {
        return;
    }
    // Qt keeps sending moves to the pressed widget outside its rectangle, so dragging off raises
    // an unlatched button and dragging back sinks it again.
    const bool inside = rect().contains(event->position().toPoint());
    if (inside != PointerInside) {
        PointerInside = inside;
        update();
    }
}

void TSpeedButton::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !LeftPressed) {
        return;
    }
    // Cleared before the click, so a latched button that flips up is painted raised. No update()
    // is needed on that path: PerformClick always changes the state, and SetDown then repaints.
    LeftPressed = false;
    PointerInside = false;
    if (!rect().contains(event->position().toPoint())) {
        update();
        return;
    }
    PerformClick();
}

void TSpeedButton::PerformClick() {
    SetDown(!DownValue);
    Q_EMIT Click(this);
}
