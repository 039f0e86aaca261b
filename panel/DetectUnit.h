// SPDX-License-Identifier: MIT
#pragma once

#include "ModalResult.h"
#include "PushButton.h"

#include <OLVANE.h>

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QKeyEvent;
class QListWidget;
class QPlainTextEdit;

namespace Ui {
class TDetectForm;
}

// The product id of the boards that this panel drives.
constexpr uint32_t CompatibleProductId = OLVANE_MARROWGATE_PRODUCT_ID;

// Slot i is 1 when the last detection found a board with CompatibleProductId at device
// index i, else 0. It outlives every dialog: "Go" reads what the last detection wrote.
extern std::array<uint8_t, OLVANE_DEVICE_COUNT> CompatibleSlots;

// The modal dialog in which the user picks the board to work with, among the device
// indices that the device library reports.
class TDetectForm : public QDialog {
    Q_OBJECT

public:
    // The sound of a refused "Go": the platform's beep unless replaced (tests count it).
    static std::function<void()> SystemBeep;

    // Builds the window and runs FormCreate, so the first detection has run and line 0 is
    // selected before the dialog is shown.
    explicit TDetectForm(QWidget *Owner);
    Q_DISABLE_COPY_MOVE(TDetectForm)
    ~TDetectForm() override;

    // The device index that "Go" accepted; meaningful only after ShowModal returned OK.
    int32_t SelectedDevice = 0;

    // The controls that the handlers work with, from the layout.
    PushButton *GoButton = nullptr;
    PushButton *DetectButton = nullptr;
    QListWidget *DeviceList = nullptr;
    QPlainTextEdit *StatusMemo = nullptr;

    // Shows the dialog modally, centred on the screen. Returns ModalResultOk only when
    // GoButtonClick accepted a line, ModalResultCancel on every other end.
    int ShowModal();

    void FormCreate();
    void DetectButtonClick();
    void GoButtonClick();

    // Closing the window, by any means, cancels.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    int SelectedLine() const;

    std::unique_ptr<Ui::TDetectForm> ui;
};
