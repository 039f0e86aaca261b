// SPDX-License-Identifier: MIT
#pragma once

#include <QPushButton>

class QKeyEvent;

// A push button that Enter or Return presses only while it has the focus. It is never a
// dialog's default button, so Enter elsewhere in its window does not reach it.
class PushButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(int Tag MEMBER Tag)

public:
    explicit PushButton(QWidget *parent = nullptr);

    int Tag = 0;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
