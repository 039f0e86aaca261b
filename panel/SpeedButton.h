// SPDX-License-Identifier: MIT
// A mouse-only toggle button: every click flips Down, then reports the click.
#pragma once

#include "ButtonDownLook.h"

#include <QString>
#include <QWidget>

#include <optional>

class TSpeedButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)
    Q_PROPERTY(bool Down READ Down WRITE SetDown)
    Q_PROPERTY(int GroupIndex READ GroupIndex WRITE SetGroupIndex)
    Q_PROPERTY(bool AllowAllUp READ AllowAllUp WRITE SetAllowAllUp)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
    explicit TSpeedButton(QWidget *parent = nullptr);

    int Tag() const { return TagValue; }
    void SetTag(int tag) { TagValue = tag; }
    bool Down() const { return DownValue; }
    void SetDown(bool down);
    // Each button of the panel sits in a group of its own with AllowAllUp set, so these
    // two only describe the button; no button ever releases another.
    int GroupIndex() const { return GroupIndexValue; }
    void SetGroupIndex(int groupIndex) { GroupIndexValue = groupIndex; }
    bool AllowAllUp() const { return AllowAllUpValue; }
    void SetAllowAllUp(bool allowAllUp) { AllowAllUpValue = allowAllUp; }
    // Shown as it stands: an ampersand is a character, not an accelerator.
    QString Caption() const { return CaptionText; }
    void SetCaption(const QString &caption);

    QSize sizeHint() const override;

    // What a click does, for a press that does not come from the mouse (a screen reader's
    // press action): flips Down, then reports the click.
    void PerformClick();

Q_SIGNALS:
    // Sent after Down has flipped, so a handler reads the new state.
    void Click(QObject *Sender);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    // The look while down, for the palette and style in use; chosen at the first paint
    // down after either changes.
    const DownLook &CurrentDownLook();

    int TagValue = 0;
    bool DownValue = false;
    int GroupIndexValue = 0;
    bool AllowAllUpValue = false;
    QString CaptionText;
    bool LeftPressed = false;
    bool PointerInside = false;
    std::optional<DownLook> DownLookForStyle;
};
