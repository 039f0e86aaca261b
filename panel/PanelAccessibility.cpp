// SPDX-License-Identifier: MIT
#include "PanelAccessibility.h"

#include "BoardNames.h"
#include "ImageControl.h"
#include "SpeedButton.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// A toggle button and an indicator are both read as checkable buttons: the button is
// checked while it is down, the indicator while its line reads high. They take the role
// that Qt gives its own checkable push button, CheckBox: the one role of a button that a
// screen reader reads with its checked state. Both answer the press action with exactly
// what a mouse click does.
class SpeedButtonAccessible : public QAccessibleWidget {
public:
    explicit SpeedButtonAccessible(TSpeedButton *button)
        : QAccessibleWidget(button, QAccessible::CheckBox) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            return Button()->Caption();
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = Button()->Down();
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString & /*actionName*/) const override { return {}; }
    void doAction(const QString &actionName) override {
        if (actionName == pressAction()) {
            Button()->PerformClick();
        }
    }

private:
    TSpeedButton *Button() const { return qobject_cast<TSpeedButton *>(widget()); }
};

class ImageControlAccessible : public QAccessibleWidget {
public:
    explicit ImageControlAccessible(TImageControl *indicator)
        : QAccessibleWidget(indicator, QAccessible::CheckBox) {}

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
        case QAccessible::Name:
            return LineName(Indicator()->Tag());
        case QAccessible::Description:
            return ReadingDescription(Indicator()->Reading());
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = Indicator()->Reading() == LineReading::High;
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString & /*actionName*/) const override { return {}; }
    void doAction(const QString &actionName) override {
        if (actionName == pressAction()) {
            Indicator()->PerformClick();
        }
    }

private:
    TImageControl *Indicator() const { return qobject_cast<TImageControl *>(widget()); }

    // "Line 26, port A1 bit 2". The form's tags are 0 to 47; any other tag names no line.
    static QString LineName(int line) {
        if (line < 0 || line >= static_cast<int>(OLVANE_LINE_COUNT)) {
            return {};
        }
        const auto index = static_cast<std::size_t>(line);
        const std::string_view port = board::portName(index / OLVANE_LINES_PER_PORT);
        return QStringLiteral("Line %1, port %2 bit %3")
            .arg(line)
            .arg(QLatin1String(port.data(), static_cast<qsizetype>(port.size())))
            .arg(index % OLVANE_LINES_PER_PORT);
    }

    static QString ReadingDescription(LineReading reading) {
        switch (reading) {
        case LineReading::Low:
            return QStringLiteral("low");
        case LineReading::High:
            return QStringLiteral("high");
        case LineReading::NoReading:
            return QStringLiteral("no reading");
        case LineReading::Unknown:
            break;
        }
        return {};
    }
};

QAccessibleInterface *PanelAccessibleInterface(const QString &className, QObject *object) {
    // Qt asks once for each class from the object's own up to QObject; answering for the
    // panel's class name alone keeps a subclass from being answered twice.
    if (className == QLatin1String(TSpeedButton::staticMetaObject.className())) {
        if (auto *button = qobject_cast<TSpeedButton *>(object)) {
            return new SpeedButtonAccessible(button);
        }
    }
    if (className == QLatin1String(TImageControl::staticMetaObject.className())) {
        if (auto *indicator = qobject_cast<TImageControl *>(object)) {
            return new ImageControlAccessible(indicator);
        }
    }
    return nullptr;
}

// Collects the indicators whose reading changes and announces them when
// ReadingAnnouncementInterval has passed since the first of them.
class ReadingAnnouncer : public QObject {
public:
    explicit ReadingAnnouncer(QObject *parent) : QObject(parent) {
        Timer.setSingleShot(true);
        connect(&Timer, &QTimer::timeout, this, &ReadingAnnouncer::AnnounceChanges);
    }

    void Schedule(TImageControl *indicator, LineReading before) {
        for (const Change &change : Pending) {
            if (change.indicator == indicator) {
                return; // the reading that the screen reader knows is the earlier one
            }
        }
        Pending.push_back({indicator, before});
        if (!Timer.isActive()) {
            Timer.start(ReadingAnnouncementInterval);
        }
    }

private:
    struct Change {
        QPointer<TImageControl> indicator;
        LineReading before;
    };

    // Each announcement costs the GUI thread some tens of microseconds; a few at a time, the
    // event loop serves the poll's ticks in between, and no burst holds one up.
    static constexpr size_t ChangesPerPass = 8;

    void AnnounceChanges() {
        const size_t count = std::min(Pending.size(), ChangesPerPass);
        for (size_t index = 0; index < count; ++index) {
            const Change &change = Pending[index];
            if (change.indicator != nullptr && change.indicator->Reading() != change.before) {
                AnnounceCheckedChange(change.indicator);
                QAccessibleEvent description(change.indicator, QAccessible::DescriptionChanged);
                QAccessible::updateAccessibility(&description);
            }
        }
        Pending.erase(Pending.begin(), Pending.begin() + static_cast<std::ptrdiff_t>(count));
        if (!Pending.empty()) {
            Timer.start(0);
        }
    }

    QTimer Timer;
    std::vector<Change> Pending;
};

} // namespace

void ScheduleReadingAnnouncement(TImageControl *indicator, LineReading before) {
    // Made with the first change and ended with the application, like the controls.
    static auto *announcer = new ReadingAnnouncer(QCoreApplication::instance());
    announcer->Schedule(indicator, before);
}

void InstallPanelAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(&PanelAccessibleInterface);
        return true;
    }();
    (void)installed;
}
