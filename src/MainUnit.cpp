/*
 * Runs a live panel over a digital I/O board: start-up configures the board and, if that fails,
 * asks for another device before polling begins. From then on a timer reads six port bytes into
 * PortImage, and the differences from the previous read decide which of the 48 indicators are
 * redrawn. Clicks go the other way: an indicator click writes one line, and a button click
 * reconfigures the ports from the positions of the buttons. The handlers share the globals below,
 * so the indicator table and the bitmaps must be filled before the timer is enabled.
 */
#include "MainUnit.h"

#include "DetectUnit.h"
#include "FormFont.h"
#include "ScreenPlacement.h"
#include "Termination.h"

#include <OLVANE.h>

#include <QGuiApplication>

int32_t DeviceIndex = 0;
std::array<uint8_t, 6> PortImage{};
bool RefreshAll = false;
std::array<TImageControl *, 48> LevelIndicators{};
std::array<TSpeedButton *, 6> PortButtons{};
std::array<QPixmap *, LevelPictureCount> LevelBitmaps{};
TMainForm *MainForm = nullptr;

namespace {

constexpr int ModalResultOk = 1;
constexpr uint8_t AllLinesHigh = 0xFF;
// Truth values go to the device library with all 32 bits set.
constexpr int32_t LibraryTrue = -1;
constexpr int32_t LibraryFalse = 0;

// Every picture an indicator gets is given here, with the reading it stands for, which
// assistive technology reads.
void ShowOnIndicator(size_t line, LineReading reading) {
    const int picture = reading == LineReading::NoReading ? NoReadingPicture
                        : reading == LineReading::High    ? HighPicture
                                                          : LowPicture;
    LevelIndicators[line]->SetPicture(*LevelBitmaps[static_cast<size_t>(picture)]);
    LevelIndicators[line]->SetReading(reading);
}

// Bit p is set when PortButtons[p] is down, so with only the second and sixth buttons down the
// mask is 0b100010. PortButtons must be filled first, as its entries are used without a null test.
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
    : QWidget(parent), LevelImages(new TLevelImageList(this)), ReadTime(new IntervalTimer(this)) {
    MainForm = this;
    // The indicators come last in the layout, so that each tile is whole on the screen where
    // the bottom row's port buttons overlap it by a pixel.
    setupUi(this);
    setFont(FormFont());
    // The window's colour is the button face, as the panel's controls are. Set as the
    // window colour, not as a background role, which the LED panel would inherit.
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);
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

    // The indicators are found among the window's children, so this must come after setupUi. One
    // handler serves them all and tells them apart by Tag.
    for (TImageControl *indicator : findChildren<TImageControl *>()) {
        connect(indicator, &TImageControl::Click, this, &TMainForm::LevelImageClick);
    }
    for (TSpeedButton *button :
         {OutButton1A, OutButton1B, OutButton1C, OutButton2A, OutButton2B, OutButton2C}) {
        connect(button, &TSpeedButton::Click, this, &TMainForm::OutButtonClick);
    }
    connect(TristateButton, &TSpeedButton::Click, this, &TMainForm::TristateButtonClick);

    // Comes last because it may show a dialog and ends by enabling the timer, whose handler has to
    // be connected by then.
    FormCreate();
}

TMainForm::~TMainForm() {
    FormDestroy();
    // Clears the pointer only while it still names this window, so destroying an older window does
    // not unregister a newer one.
    if (MainForm == this) {
        MainForm = nullptr;
    }
}

void TMainForm::FormCreate() {
    for (QPixmap *&bitmap : LevelBitmaps) {
        bitmap = new QPixmap();
    }
    DeviceIndex = DefaultDeviceIndex;
    uint16_t DirectionMask = 0;
    PortImage.fill(AllLinesHigh);
    if (DIO_Configure(DeviceIndex, LibraryFalse, &DirectionMask, PortImage.data()) != OLVANE_OK) {
        auto *detectForm = new TDetectForm(this);
        const int modalResult = detectForm->ShowModal();
        // Any other result leaves start-up here, without filling the tables or enabling the timer.
        // The bitmaps exist already; FormDestroy frees them.
        if (modalResult != ModalResultOk) {
            delete detectForm;
            TerminateApplication();
            return;
        }
        DeviceIndex = detectForm->SelectedDevice;
        delete detectForm;
        DIO_Configure(DeviceIndex, LibraryFalse, &DirectionMask, PortImage.data());
    }

    // Entry n must be the control for line n, because the poll indexes this table by line:
    // Image27, at index 26, shows port 3, bit 2. Clicks go by the control's Tag instead, so the
    // two numberings have to agree.
    LevelIndicators = {Image1,  Image2,  Image3,  Image4,  Image5,  Image6,  Image7,  Image8,
                       Image9,  Image10, Image11, Image12, Image13, Image14, Image15, Image16,
                       Image17, Image18, Image19, Image20, Image21, Image22, Image23, Image24,
                       Image25, Image26, Image27, Image28, Image29, Image30, Image31, Image32,
                       Image33, Image34, Image35, Image36, Image37, Image38, Image39, Image40,
                       Image41, Image42, Image43, Image44, Image45, Image46, Image47, Image48};
    PortButtons = {OutButton1A, OutButton1B, OutButton1C, OutButton2A, OutButton2B, OutButton2C};
    for (int picture = 0; picture < LevelPictureCount; ++picture) {
        LevelImages->GetBitmap(picture, *LevelBitmaps[static_cast<size_t>(picture)]);
    }
    // PortImage holds the start-up levels rather than a reading, so comparing the first read with
    // it could leave indicators undrawn.
    RefreshAll = true;
    ReadTime->SetEnabled(true);
}

void TMainForm::FormDestroy() {
    for (QPixmap *&bitmap : LevelBitmaps) {
        delete bitmap;
        bitmap = nullptr;
    }
}

void TMainForm::ReadTimeTimer(QObject * /*Sender*/) {
    const std::array<uint8_t, 6> previousImage = PortImage;
    if (DIO_ReadAll(DeviceIndex, PortImage.data()) != OLVANE_OK) {
        // No level is known: none is shown. PortImage keeps the levels last read, which a
        // click goes by, and the first read that succeeds again redraws every indicator.
        PortImage = previousImage;
        RefreshAll = true;
        // The tiles are switched once per run of failures; later failed polls skip the 48 updates.
        if (!ShowingNoReading) {
            for (size_t line = 0; line < LevelIndicators.size(); ++line) {
                ShowOnIndicator(line, LineReading::NoReading);
            }
            ShowingNoReading = true;
        }
        return;
    }
    ShowingNoReading = false;
    std::array<uint8_t, 6> changes;
    for (size_t port = 0; port < changes.size(); ++port) {
        // Exclusive-or leaves a bit set for each line that changed: 0x05 after 0x01 gives 0x04, so
        // only bit 2 of that port is redrawn.
        changes[port] = static_cast<uint8_t>(PortImage[port] ^ previousImage[port]);
    }
    // Reached only after a successful read, so a redraw requested during failures waits until
    // there are levels to show.
    if (RefreshAll) {
        changes.fill(0xFF);
        RefreshAll = false;
    }
    for (size_t line = 0; line < LevelIndicators.size(); ++line) {
        const size_t port = line / 8;
        const unsigned bit = 1u << (line % 8);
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
    const bool current = (PortImage[static_cast<size_t>(line / 8)] & (1u << (line % 8))) != 0;
    // Sends the opposite of the level last read. PortImage is not changed here, so a second click
    // before the next poll sends the same value again.
    DIO_Write1(DeviceIndex, line, current ? LibraryFalse : LibraryTrue);
    RefreshAll = true;
}

void TMainForm::OutButtonClick(QObject *Sender) {
    const auto *button = qobject_cast<TSpeedButton *>(Sender);
    if (button == nullptr || button->Tag() < 0 ||
        button->Tag() >= static_cast<int>(PortImage.size())) {
        return;
    }
    uint16_t DirectionMask = DirectionMaskFromButtons();
    // The clicked port's eight lines are passed as high, while the other ports pass the levels
    // last read. The call takes the directions of all six ports, not just the clicked one.
    PortImage[static_cast<size_t>(button->Tag())] = AllLinesHigh;
    const int32_t tristate = TristateButton->Down() ? LibraryTrue : LibraryFalse;
    DIO_Configure(DeviceIndex, tristate, &DirectionMask, PortImage.data());
    RefreshAll = true;
}

// PortImage goes out as last read and no full redraw is requested; the next successful poll
// redraws the lines whose level differs.
void TMainForm::TristateButtonClick(QObject * /*Sender*/) {
    uint16_t DirectionMask = DirectionMaskFromButtons();
    const int32_t tristate = TristateButton->Down() ? LibraryTrue : LibraryFalse;
    DIO_Configure(DeviceIndex, tristate, &DirectionMask, PortImage.data());
}
