// SPDX-License-Identifier: MIT
#include "PushButton.h"

#include <QKeyEvent>

PushButton::PushButton(QWidget *parent) : QPushButton(parent) {
    // Inside a QDialog a button is auto-default unless told otherwise, and an auto-default
    // button becomes the dialog's default whenever it takes the focus.
    setAutoDefault(false);
    setDefault(false);
}

void PushButton::keyPressEvent(QKeyEvent *event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (enter && plain) {
        click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}
