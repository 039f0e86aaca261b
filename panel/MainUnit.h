// SPDX-License-Identifier: MIT
// The main window: 48 level indicators, the port and tristate buttons, the poll and the
// start-up that binds the window to a board.
#pragma once

#include "ImageControl.h"
#include "IntervalTimer.h"
#include "LevelPictures.h"
#include "SpeedButton.h"

#include <OLVANE.h>

#include <QPixmap>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

namespace Ui {
class TMainForm;
}

// How start-up ended: bound to a board, or with the user declining to choose one. It is
// the window's to tell, not a Qt quit: start-up runs before the event loop, whose exec()
// starts by forgetting any quit asked for earlier.
enum class StartUpResult : uint8_t { Running, Declined };

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // Builds the window from its layout and runs FormCreate; Declined() tells how that
    // ended.
    explicit TMainForm(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(TMainForm)
    // Runs FormDestroy while every control still exists.
    ~TMainForm() override;

    StartUpResult FormCreate();
    void FormDestroy();
    void ReadTimeTimer(QObject *Sender);
    void LevelImageClick(QObject *Sender);
    void OutButtonClick(QObject *Sender);
    void TristateButtonClick(QObject *Sender);

    // True when the user closed the device selection at start-up: the window is not to be
    // shown, and nothing of it runs.
    bool Declined() const { return StartUp == StartUpResult::Declined; }

    // The window's two non-visual components.
    TLevelImageList *LevelImages;
    IntervalTimer *ReadTime;

    // The buttons that the handlers work with, from the layout: one per port, and the one
    // that tristates every output.
    TSpeedButton *OutButton1A = nullptr;
    TSpeedButton *OutButton1B = nullptr;
    TSpeedButton *OutButton1C = nullptr;
    TSpeedButton *OutButton2A = nullptr;
    TSpeedButton *OutButton2B = nullptr;
    TSpeedButton *OutButton2C = nullptr;
    TSpeedButton *TristateButton = nullptr;

private:
    std::unique_ptr<Ui::TMainForm> ui;
    StartUpResult StartUp = StartUpResult::Running;
    // Set while the indicators show "no reading", from a failed read until one succeeds.
    bool ShowingNoReading = false;
};

// The device index used until the user picks one.
constexpr int32_t DefaultDeviceIndex = OLVANE_DEFAULT_DEVICE_INDEX;

// What the window's handlers share, held once for the program.
extern int32_t DeviceIndex;
// Port p in byte p (A0, B0, C0, A1, B1, C1); bit b is line 8p + b; set means high.
extern std::array<uint8_t, OLVANE_PORT_COUNT> PortImage;
// Set: the next poll redraws all 48 indicators.
extern bool RefreshAll;
// Indicator n shows line n; port button p makes port p an output. Filled once start-up has
// bound the window to a board.
extern std::array<TImageControl *, OLVANE_LINE_COUNT> LevelIndicators;
extern std::array<TSpeedButton *, OLVANE_PORT_COUNT> PortButtons;
// [0] low (ring), [1] high (red plus), [2] no reading (bare tile); created and freed by
// the main window.
extern std::array<QPixmap *, LevelPictureCount> LevelBitmaps;
extern TMainForm *MainForm;

static_assert(sizeof(RefreshAll) == 1);
static_assert(sizeof(PortImage) == OLVANE_PORT_COUNT);
