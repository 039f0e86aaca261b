// SPDX-License-Identifier: MIT
#include "MainUnit.h"

#include "DetectUnit.h"
#include "ModalResult.h"
#include "WindowLook.h"

// The layout's setupUi names its window parameter after the form, MainForm, which is also
// the name of the window's global (MainUnit.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "ui_MainUnit.h"
#pragma GCC diagnostic pop

#include <QGuiApplication>

#include <cstdio>

int32_t DeviceIndex = 0;
std::array<uint8_t, OLVANE_PORT_COUNT> PortImage{};
bool RefreshAll = false;
std::array<TImageControl *, OLVANE_LINE_COUNT> LevelIndicators{};
std::array<TSpeedButton *, OLVANE_PORT_COUNT> PortButtons{};
std::array<QPixmap *, LevelPictureCount> LevelBitmaps{};
TMainForm *MainForm = nullptr;

namespace {

constexpr uint8_t AllLinesHigh = 0xFF;
// Truth values go to the device library with all 32 bits set.
constexpr int32_t LibraryTrue = -1;
constexpr int32_t LibraryFalse = 0;

// A device call whose status the panel does not act on: the click handlers and the second
// configuration at start-up. The board is read on every tick of the poll, and that read
// shows what the call did or did not do; a read that fails shows "no reading".
void IgnoreStatus(uint32_t /*status*/) {}

// A library that cannot work at all lists no board in the dialog, as if none were plugged
// in; only its status tells the two apart. Said as marrowgate-dio list says it, on standard
// error, beside the dialog, which stays as it is.
void TellUnusableLibrary(int32_t deviceIndex, uint32_t status) {
    std::fprintf(stderr,
                 "marrowgate-panel: the board library is unusable: DIO_Configure on %d: %s (%u); "
                 "run 'olvanectl status' for the reason\n",
                 deviceIndex, OLVANE_StatusName(status), status);
}

size_t PortOfLine(size_t line) {
    return line / OLVANE_LINES_PER_PORT;
}

// The line's bit in its port's byte.
unsigned BitOfLine(size_t line) {
    return 1u << (line % OLVANE_LINES_PER_PORT);
}

// The layout's indicators in line order: Image1 shows line 0.
std::array<TImageControl *, OLVANE_LINE_COUNT> IndicatorTable(const Ui::TMainForm &ui) {
    return {ui.Image1,  ui.Image2,  ui.Image3,  ui.Image4,  ui.Image5,  ui.Image6,  ui.Image7,
            ui.Image8,  ui.Image9,  ui.Image10, ui.Image11, ui.Image12, ui.Image13, ui.Image14,
            ui.Image15, ui.Image16, ui.Image17, ui.Image18, ui.Image19, ui.Image20, ui.Image21,
            ui.Image22, ui.Image23, ui.Image24, ui.Image25, ui.Image26, ui.Image27, ui.Image28,
            ui.Image29, ui.Image30, ui.Image31, ui.Image32, ui.Image33, ui.Image34, ui.Image35,
            ui.Image36, ui.Image37, ui.Image38, ui.Image39, ui.Image40, ui.Image41, ui.Image42,
            ui.Image43, ui.Image44, ui.Image45, ui.Image46, ui.Image47, ui.Image48};
}

// The layout's port buttons in port order (A0, B0, C0, A1, B1, C1).
std::array<TSpeedButton *, OLVANE_PORT_COUNT> PortButtonTable(const Ui::TMainForm &ui) {
    return {ui.OutButton1A, ui.OutButton1B, ui.OutButton1C,
            ui.OutButton2A, ui.OutButton2B, ui.OutButton2C};
}

// Every picture an indicator gets is given here, with the reading it stands for, which
// assistive technology reads.
void ShowOnIndicator(size_t line, LineReading reading) {
    const int picture = reading == LineReading::NoReading ? NoReadingPicture
                        : reading == LineReading::High    ? HighPicture
                                                          : LowPicture;
    LevelIndicators[line]->SetPicture(*LevelBitmaps[static_cast<size_t>(picture)]);
    LevelIndicators[line]->SetReading(reading);
}

uint16_t DirectionMaskFromButtons() {
    uint16_t mask = 0;
    for (size_t port = 0; port < PortButtons.size(); ++port) {
        if (PortButtons[port]->Down()) {
            mask = static_cast<uint16_t>(mask | (1u << port));
        }
    }
    return mask;
}

} // namespace

TMainForm::TMainForm(QWidget *parent)
    : QWidget(parent), LevelImages(new TLevelImageList(this)), ReadTime(new IntervalTimer(this)),
      ui(std::make_unique<Ui::TMainForm>()) {
    MainForm = this;
    // The indicators come last in the layout, so that each tile is whole on the screen where
    // the bottom row's port buttons overlap it by a pixel.
    ui->setupUi(this);
    OutButton1A = ui->OutButton1A;
    OutButton1B = ui->OutButton1B;
    OutButton1C = ui->OutButton1C;
    OutButton2A = ui->OutButton2A;
    OutButton2B = ui->OutButton2B;
    OutButton2C = ui->OutButton2C;
    TristateButton = ui->TristateButton;
    setFont(FormFont());
    UseButtonFace(*this);
    setFixedSize(size());
    CentreOnScreen(*this, QGuiApplication::primaryScreen());

    LevelImages->setObjectName(QStringLiteral("LevelImages"));
    ReadTime->setObjectName(QStringLiteral("ReadTime"));
    ReadTime->SetInterval(1);
    connect(ReadTime, &IntervalTimer::Timer, this, &TMainForm::ReadTimeTimer);
    // Closing the window ends the program; no poll may reach the board after that, even
    // while the event loop winds down.
    connect(qApp, &QGuiApplication::lastWindowClosed, ReadTime,
            [this] { ReadTime->SetEnabled(false); });

    for (TImageControl *indicator : IndicatorTable(*ui)) {
        connect(indicator, &TImageControl::Click, this, &TMainForm::LevelImageClick);
    }
    for (TSpeedButton *button : PortButtonTable(*ui)) {
        connect(button, &TSpeedButton::Click, this, &TMainForm::OutButtonClick);
    }
    connect(TristateButton, &TSpeedButton::Click, this, &TMainForm::TristateButtonClick);

    // Start-up comes last, once every control exists and is connected; it cannot be an
    // initialiser.
    StartUp = FormCreate(); // NOLINT(cppcoreguidelines-prefer-member-initializer)
}

TMainForm::~TMainForm() {
    FormDestroy();
    if (MainForm == this) {
        MainForm = nullptr;
    }
}

StartUpResult TMainForm::FormCreate() {
    for (QPixmap *&bitmap : LevelBitmaps) {
        bitmap = new QPixmap();
    }
    DeviceIndex = DefaultDeviceIndex;
    uint16_t DirectionMask = 0;
    PortImage.fill(AllLinesHigh);
    const uint32_t status =
        DIO_Configure(DeviceIndex, LibraryFalse, &DirectionMask, PortImage.data());
    if (status != OLVANE_OK) {
        if (status == OLVANE_ERROR_NO_BENCH) {
            TellUnusableLibrary(DeviceIndex, status);
        }
        auto *detectForm = new TDetectForm(this);
        const int modalResult = detectForm->ShowModal();
        if (modalResult != ModalResultOk) {
            delete detectForm;
            return StartUpResult::Declined;
        }
        DeviceIndex = detectForm->SelectedDevice;
        delete detectForm;
        IgnoreStatus(DIO_Configure(DeviceIndex, LibraryFalse, &DirectionMask, PortImage.data()));
    }

    LevelIndicators = IndicatorTable(*ui);
    PortButtons = PortButtonTable(*ui);
    for (int picture = 0; picture < LevelPictureCount; ++picture) {
        LevelImages->GetBitmap(picture, *LevelBitmaps[static_cast<size_t>(picture)]);
    }
    RefreshAll = true;
    ReadTime->SetEnabled(true);
    return StartUpResult::Running;
}

void TMainForm::FormDestroy() {
    for (QPixmap *&bitmap : LevelBitmaps) {
        delete bitmap;
        bitmap = nullptr;
    }
}

void TMainForm::ReadTimeTimer(QObject * /*Sender*/) {
    const std::array<uint8_t, OLVANE_PORT_COUNT> previousImage = PortImage;
    if (DIO_ReadAll(DeviceIndex, PortImage.data()) != OLVANE_OK) {
        // No level is known: none is shown. PortImage keeps the levels last read, which a
        // click goes by, and the first read that succeeds again redraws every indicator.
        PortImage = previousImage;
        RefreshAll = true;
        if (!ShowingNoReading) {
            for (size_t line = 0; line < LevelIndicators.size(); ++line) {
                ShowOnIndicator(line, LineReading::NoReading);
            }
            ShowingNoReading = true;
        }
        return;
    }
    ShowingNoReading = false;
    std::array<uint8_t, OLVANE_PORT_COUNT> changes{};
    for (size_t port = 0; port < changes.size(); ++port) {
        changes[port] = static_cast<uint8_t>(PortImage[port] ^ previousImage[port]);
    }
    if (RefreshAll) {
        changes.fill(0xFF);
        RefreshAll = false;
    }
    for (size_t line = 0; line < LevelIndicators.size(); ++line) {
        const size_t port = PortOfLine(line);
        const unsigned bit = BitOfLine(line);
        if ((changes[port] & bit) != 0) {
            ShowOnIndicator(line,
                            (PortImage[port] & bit) != 0 ? LineReading::High : LineReading::Low);
        }
    }
}

void TMainForm::LevelImageClick(QObject *Sender) {
    const auto *indicator = qobject_cast<TImageControl *>(Sender);
    if (indicator == nullptr || indicator->Tag() < 0 ||
        indicator->Tag() >= static_cast<int>(LevelIndicators.size())) {
        return;
    }
    const int32_t line = indicator->Tag();
    const auto lineIndex = static_cast<size_t>(line);
    const bool current = (PortImage[PortOfLine(lineIndex)] & BitOfLine(lineIndex)) != 0;
    IgnoreStatus(DIO_Write1(DeviceIndex, line, current ? LibraryFalse : LibraryTrue));
    RefreshAll = true;
}

void TMainForm::OutButtonClick(QObject *Sender) {
    const auto *button = qobject_cast<TSpeedButton *>(Sender);
    if (button == nullptr || button->Tag() < 0 ||
        button->Tag() >= static_cast<int>(PortImage.size())) {
        return;
    }
    uint16_t DirectionMask = DirectionMaskFromButtons();
    PortImage[static_cast<size_t>(button->Tag())] = AllLinesHigh;
    const int32_t tristate = TristateButton->Down() ? LibraryTrue : LibraryFalse;
    IgnoreStatus(DIO_Configure(DeviceIndex, tristate, &DirectionMask, PortImage.data()));
    RefreshAll = true;
}

void TMainForm::TristateButtonClick(QObject * /*Sender*/) {
    uint16_t DirectionMask = DirectionMaskFromButtons();
    const int32_t tristate = TristateButton->Down() ? LibraryTrue : LibraryFalse;
    IgnoreStatus(DIO_Configure(DeviceIndex, tristate, &DirectionMask, PortImage.data()));
}
