// SPDX-License-Identifier: MIT
#include "WindowLook.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace {

const char *const FrameWatcherName = "CentreOnceFramed";

QPoint CentredFrameOrigin(const QWidget &window, const QScreen &screen) {
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen.geometry().center());
    return frame.topLeft();
}

// Waits for the window manager to frame the window, then centres it once with its frame,
// if it still stands where it was put.
class FrameWatcher : public QObject {
public:
    FrameWatcher(QWidget &window, const QScreen &screen, QPoint placedAt)
        : QObject(&window), Window(window), Screen(&screen), PlacedAt(placedAt) {
        setObjectName(QLatin1String(FrameWatcherName));
        window.installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        const QEvent::Type type = event->type();
        if (watched != &Window ||
            (type != QEvent::Show && type != QEvent::Move && type != QEvent::Paint)) {
            return false;
        }
        // Until the window manager has framed the window, its frame is its inside.
        if (!Window.isVisible() || Window.frameGeometry() == Window.geometry()) {
            return false;
        }
        if (Screen != nullptr && Window.frameGeometry().topLeft() == PlacedAt) {
            Window.move(CentredFrameOrigin(Window, *Screen));
        }
        deleteLater();
        Window.removeEventFilter(this);
        return false;
    }

private:
    QWidget &Window;
    QPointer<const QScreen> Screen;
    QPoint PlacedAt;
};

} // namespace

QFont FormFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    // Pixels, not points: the windows are laid out in pixels, whatever the screen's DPI.
    font.setPixelSize(11);
    // Fontconfig falls back along the style hint when the family is missing.
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void UseButtonFace(QWidget &window) {
    QPalette buttonFace = window.palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    window.setPalette(buttonFace);
    // Filled with it even where the window is not a top-level one, which Qt fills anyway.
    window.setAutoFillBackground(true);
}

void CentreOnScreen(QWidget &window, const QScreen *screen) {
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    const QPoint origin = CentredFrameOrigin(window, *screen);
    window.move(origin);
    // Shown again (a dialog run a second time): only the latest placement is kept.
    delete window.findChild<QObject *>(QLatin1String(FrameWatcherName), Qt::FindDirectChildrenOnly);
    if (window.frameGeometry() == window.geometry()) {
        new FrameWatcher(window, *screen, origin);
    }
}
