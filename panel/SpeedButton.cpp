// SPDX-License-Identifier: MIT
#include "SpeedButton.h"

#include "PanelAccessibility.h"

#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

// The frame and the style's inner edge lines lie within this many pixels of the border.
constexpr int FaceInset = 3;

// The two extremes by relative luminance, between which the rest of the face lies. ChooseDownLook
// gets both, so that the down look is chosen against the whole face and not one colour of it.
struct UpFace {
    QColor darkest;
    QColor lightest;
};

// The colours of an up button's face as the style paints it, its frame left out: a
// gradient under Fusion, from its darkest to its lightest colour.
UpFace UpFaceAsPainted(const QWidget &button) {
    // The bevel is drawn off screen at the button's own size. The fill comes first because a new
    // QImage holds undefined pixels, and the style need not paint every one.
    QImage image(button.size(), QImage::Format_RGB32);
    image.fill(button.palette().color(QPalette::Window));
    QStyleOptionButton option;
    option.initFrom(&button);
    option.rect = image.rect();
    option.state |= QStyle::State_Raised;
    // initFrom copies the button's present state, hover included. Without this the measured face,
    // which is kept, would depend on where the pointer was at the time.
    option.state &= ~QStyle::State_MouseOver;
    option.features = QStyleOptionButton::None;
    {
        // The block ends the painter before the pixels are read.
        QPainter painter(&image);
        button.style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, &button);
    }
    // These stand when no pixel lies inside the inset, as on a button 6 pixels wide or less, where
    // the loop has nothing to visit.
    UpFace face{button.palette().color(QPalette::Button), button.palette().color(QPalette::Button)};
    // Both starts lie outside the luminance range of 0 to 1, so the first pixel replaces both
    // colours. That is also why the two tests below are separate: on a flat face one pixel is
    // darkest and lightest.
    double darkest = 2.0;
    double lightest = -1.0;
    for (int y = FaceInset; y < image.height() - FaceInset; ++y) {
        for (int x = FaceInset; x < image.width() - FaceInset; ++x) {
            const QColor colour = image.pixelColor(x, y);
            const double luminance = RelativeLuminance(colour);
            if (luminance < darkest) {
                darkest = luminance;
                face.darkest = colour;
            }
            if (luminance > lightest) {
                lightest = luminance;
                face.lightest = colour;
            }
        }
    }
    return face;
}

} // namespace

TSpeedButton::TSpeedButton(QWidget *parent) : QWidget(parent) {
    // Without focus the button gets no key presses, and a click leaves the focus where it was.
    // WA_Hover makes Qt repaint it when the pointer enters or leaves.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    InstallPanelAccessibility();
}

// Setting the present value again neither repaints nor announces. Click is not sent from here, so
// code can set Down without seeming to click.
void TSpeedButton::SetDown(bool down) {
    if (down != DownValue) {
        DownValue = down;
        update();
        AnnounceCheckedChange(this);
    }
}

void TSpeedButton::SetCaption(const QString &caption) {
    CaptionText = caption;
    update();
}

QSize TSpeedButton::sizeHint() const {
    // Leaves 8 pixels on either side of the caption and 5 above and below: a text 40 wide and 14
    // high asks for 56 x 24.
    return {fontMetrics().horizontalAdvance(CaptionText) + 16, fontMetrics().height() + 10};
}

void TSpeedButton::paintEvent(QPaintEvent * /*event*/) {
    QStylePainter painter(this);
    QRect textArea = rect();
    QColor caption =
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    if (DownValue) {
        const DownLook &look = CurrentDownLook();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(look.face.darker(150));
        painter.setBrush(look.face);
        // Moving the edges in by half a pixel puts the one-pixel outline on pixel centres; on
        // whole coordinates antialiasing would smear it over two rows.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        caption = look.caption;
        textArea.translate(1, 1);
    } else {
        QStyleOptionButton option;
        option.initFrom(this);
        option.features = QStyleOptionButton::None;
        // A held press shows sunk, as the style draws it, until the release latches it down.
        if (LeftPressed && PointerInside) {
            option.state |= QStyle::State_Sunken;
            textArea.translate(1, 1);
        } else {
            option.state |= QStyle::State_Raised;
        }
        painter.drawControl(QStyle::CE_PushButtonBevel, option);
    }
    painter.setPen(caption);
    painter.drawText(textArea, Qt::AlignCenter | Qt::TextSingleLine, CaptionText);
}

void TSpeedButton::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // Only dropped here; CurrentDownLook chooses again at the next paint that needs it.
        DownLookForStyle.reset();
    }
    QWidget::changeEvent(event);
}

const DownLook &TSpeedButton::CurrentDownLook() {
    if (!DownLookForStyle) {
        const UpFace up = UpFaceAsPainted(*this);
        DownLookForStyle =
            ChooseDownLook(palette().color(QPalette::Highlight),
                           palette().color(QPalette::HighlightedText), up.darkest, up.lightest);
    }
    return *DownLookForStyle;
}

void TSpeedButton::mousePressEvent(QMouseEvent *event) {
    // A double click's second press arrives here too (QWidget turns it into a press), so
    // every click of a double click flips the button.
    if (event->button() == Qt::LeftButton) {
        LeftPressed = true;
        PointerInside = true;
        update();
    }
}

void TSpeedButton::mouseMoveEvent(QMouseEvent *event) {
    if (!LeftPressed) {
        return;
    }
    // While the button is held, Qt keeps sending moves from outside it too, so the sunk look can
    // go and come back. Only crossing the edge repaints.
    const bool inside = rect().contains(event->position().toPoint());
    if (inside != PointerInside) {
        PointerInside = inside;
        update();
    }
}

void TSpeedButton::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !LeftPressed) {
        return;
    }
    // Cleared before PerformClick, so the press is already over when a Click handler runs. A
    // release outside cancels the click: Down stays, and only the sunk look is repainted.
    LeftPressed = false;
    PointerInside = false;
    if (!rect().contains(event->position().toPoint())) {
        update();
        return;
    }
    PerformClick();
}

void TSpeedButton::PerformClick() {
    SetDown(!DownValue);
    Q_EMIT Click(this);
}
