// SPDX-License-Identifier: MIT
// An image control: shows one picture at its top-left corner and reports clicks.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <cstdint>

// What the poll last made of an indicator's line. The picture shows it on the screen; the
// reading tells it to assistive technology.
enum class LineReading : uint8_t {
    Unknown, // no poll has given the indicator a picture yet
    Low,
    High,
    NoReading, // the board did not answer the read
};

class TImageControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)
public:
    explicit TImageControl(QWidget *parent = nullptr);

    int Tag() const { return TagValue; }
    void SetTag(int tag) { TagValue = tag; }

    const QPixmap &Picture() const { return CurrentPicture; }
    // Keeps its own reference to the pixels, so the caller may free its bitmap at once;
    // the control is painted at the next paint cycle, not now.
    void SetPicture(const QPixmap &picture);

    LineReading Reading() const { return CurrentReading; }
    // Set by the poll with each picture it gives. A change is announced to an active
    // screen reader, together with the other indicators' (see PanelAccessibility.h).
    void SetReading(LineReading reading);

    // What a click does, for a press that does not come from the mouse (a screen reader's
    // press action): reports the click.
    void PerformClick();

Q_SIGNALS:
    // A left press and a release inside the control.
    void Click(QObject *Sender);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    int TagValue = 0;
    QPixmap CurrentPicture;
    LineReading CurrentReading = LineReading::Unknown;
    bool LeftPressed = false;
};
