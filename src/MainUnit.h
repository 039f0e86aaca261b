// The main window: 48 level indicators, the port and tristate buttons, the poll and the
// start-up that binds the window to a board.
#pragma once

#include "ImageControl.h"
#include "IntervalTimer.h"
#include "LevelPictures.h"
#include "SpeedButton.h"
#include "ui_MainUnit.h"

#include <QPixmap>
#include <QWidget>

#include <array>
#include <cstdint>

class TMainForm : public QWidget, public Ui::TMainForm {
    Q_OBJECT
public:
    // Builds the window from its layout and runs FormCreate, which may ask the application
    // to end (see ApplicationTerminated()).
    explicit TMainForm(QWidget *parent = nullptr);
    // Runs FormDestroy while every control still exists.
    ~TMainForm() override;

    void FormCreate();
    void FormDestroy();
    void ReadTimeTimer(QObject *Sender);
    void LevelImageClick(QObject *Sender);
    void OutButtonClick(QObject *Sender);
    void TristateButtonClick(QObject *Sender);

    // The window's two non-visual components.
    TLevelImageList *LevelImages;
    IntervalTimer *ReadTime;

private:
    // Set while the indicators show "no reading", from a failed read until one succeeds.
    bool ShowingNoReading = false;
};

// The device index used until the user picks one.
constexpr int32_t DefaultDeviceIndex = -3;

// What the window's handlers share, held once for the program.
extern int32_t DeviceIndex;
// Port p in byte p (A0, B0, C0, A1, B1, C1); bit b is line 8p + b; set means high.
extern std::array<uint8_t, 6> PortImage;
// Set: the next poll redraws all 48 indicators.
extern bool RefreshAll;
extern std::array<TImageControl *, 48> LevelIndicators;
extern std::array<TSpeedButton *, 6> PortButtons;
// [0] low (ring), [1] high (red plus), [2] no reading (bare tile); created and freed by
// the main window.
extern std::array<QPixmap *, LevelPictureCount> LevelBitmaps;
extern TMainForm *MainForm;

static_assert(sizeof(RefreshAll) == 1);
static_assert(sizeof(PortImage) == 6);
