// An image control: shows one picture at its top-left corner and reports clicks.
#pragma once

#include <QPixmap>
#include <QWidget>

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

signals:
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
    bool LeftPressed = false;
};
