// SPDX-License-Identifier: MIT
#include "DetectUnit.h"

#include "WindowLook.h"
#include "ui_DetectUnit.h"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>

std::array<uint8_t, OLVANE_DEVICE_COUNT> CompatibleSlots{};

std::function<void()> TDetectForm::SystemBeep = [] { QApplication::beep(); };

namespace {

const char *const NotForThisSample = " <not for this sample>";
const char *const NoDeviceAtThisIndex = "<no device at this index>";
const char *const NoAnswerFromThisDevice = "<no answer from this device>";
const char *const SelectDeviceText = "Select the device you want to work with and click Go.";
const char *const NoCompatibleDeviceText =
    "No compatible devices found; your device may not be installed, or may not be installed "
    "properly. Click Redetect to check again.";

} // namespace

TDetectForm::TDetectForm(QWidget *Owner) : QDialog(Owner), ui(std::make_unique<Ui::TDetectForm>()) {
    setFont(FormFont());
    ui->setupUi(this);
    GoButton = ui->GoButton;
    DetectButton = ui->DetectButton;
    DeviceList = ui->DeviceList;
    StatusMemo = ui->StatusMemo;
    // A resizable top-level window with the system menu and both size buttons: without
    // these hints a QDialog gets a title bar with a close button only.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    UseButtonFace(*this);

    connect(DetectButton, &QPushButton::clicked, this, &TDetectForm::DetectButtonClick);
    connect(GoButton, &QPushButton::clicked, this, &TDetectForm::GoButtonClick);

    GoButton->setFocus();
    FormCreate();
}

TDetectForm::~TDetectForm() = default;

void TDetectForm::FormCreate() {
    DetectButton->click();
    DeviceList->setCurrentRow(0);
}

void TDetectForm::DetectButtonClick() {
    DeviceList->clear();
    bool found = false;
    const uint32_t mask = GetDevices();
    for (int32_t index = 0; index < static_cast<int32_t>(OLVANE_DEVICE_COUNT); ++index) {
        CompatibleSlots[static_cast<size_t>(index)] = 0;
        QString text;
        if ((mask >> index) & 1u) {
            // Both out-arguments start zeroed, so nothing below reads memory that the library
            // did not write.
            uint32_t productId = 0;
            uint32_t nameLength = OLVANE_NAME_CAPACITY;
            std::array<char, OLVANE_NAME_CAPACITY + 1> name{};
            // A query that fails says nothing about the device, whatever it left in the
            // out-arguments: the line says so, and the slot is not compatible.
            if (QueryDeviceInfo(index, &productId, &nameLength, name.data(), nullptr, nullptr) !=
                OLVANE_OK) {
                text = QLatin1String(NoAnswerFromThisDevice);
            } else {
                // A length beyond the capacity is the library's fault; the name never comes
                // from past the buffer.
                const uint32_t length = std::min(nameLength, OLVANE_NAME_CAPACITY);
                // One byte is one character, taken exactly: no search for a terminating zero.
                text = QString::fromLatin1(name.data(), static_cast<qsizetype>(length));
                if (productId == CompatibleProductId) {
                    CompatibleSlots[static_cast<size_t>(index)] = 1;
                    found = true;
                } else {
                    text += QLatin1String(NotForThisSample);
                }
            }
        } else {
            text = QLatin1String(NoDeviceAtThisIndex);
        }
        DeviceList->addItem(QString::number(index) + QStringLiteral(": ") + text);
        // Lines are 13 pixels high whatever font the platform substitutes. The width is
        // left to the list: a line spans it, and a long name is cut at its right edge.
        DeviceList->item(index)->setSizeHint(QSize(0, 13));
    }
    StatusMemo->setPlainText(QLatin1String(found ? SelectDeviceText : NoCompatibleDeviceText));
}

void TDetectForm::GoButtonClick() {
    const int line = SelectedLine();
    if (line != -1 && CompatibleSlots[static_cast<size_t>(line)] != 0) {
        SelectedDevice = line;
        done(ModalResultOk);
        return;
    }
    SystemBeep();
}

int TDetectForm::ShowModal() {
    ::CentreOnScreen(*this, parentWidget() != nullptr ? parentWidget()->screen() : screen());
    const int result = exec();
    // When the application ends the modal loop, the dialog is still up: it goes away as if
    // it had been closed.
    if (isVisible()) {
        hide();
    }
    return result == ModalResultOk ? ModalResultOk : ModalResultCancel;
}

void TDetectForm::reject() {
    done(ModalResultCancel);
}

void TDetectForm::keyPressEvent(QKeyEvent *event) {
    // Escape would reject a QDialog; here it does nothing, and no button is a default for
    // Enter to press (a focused button handles Enter itself).
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

int TDetectForm::SelectedLine() const {
    const QList<QListWidgetItem *> selected = DeviceList->selectedItems();
    return selected.isEmpty() ? -1 : DeviceList->row(selected.first());
}
