// SPDX-License-Identifier: MIT
#include "LevelPictures.h"

#include <QPainter>

namespace {

// Draws the indicator pictures pixel by pixel: a bevelled tile, with a black ring on it for low, a
// red plus for high and nothing for any other index. TLevelImageList draws its three pictures
// once, when built, and GetBitmap paints the chosen one into a new pixmap.
constexpr int Last = LevelPictureSize - 1;
constexpr int BorderWidth = 2;

const QRgb Face = qRgb(132, 132, 132);
const QRgb Light = qRgb(198, 198, 198);
const QRgb Dark = qRgb(66, 66, 66);
const QRgb White = qRgb(255, 255, 255);
const QRgb Black = qRgb(0, 0, 0);
const QRgb Red = qRgb(255, 0, 0);

QRgb TileColour(int x, int y) {
    const bool onBorder =
        x < BorderWidth || y < BorderWidth || x > Last - BorderWidth || y > Last - BorderWidth;
    if (!onBorder) {
        return Face;
    }
    // The corner pixels are tested before the diagonal, which would otherwise make them Light or
    // Dark.
    if ((x == 0 && y == 0) || (x == 1 && y == 1)) {
        return White;
    }
    if ((x == Last - 1 && y == Last - 1) || (x == Last && y == Last)) {
        return Black;
    }
    // The border is split along x + y == Last: with Last at 23, (5, 1) sums to 6 and is Light,
    // (22, 5) sums to 27 and is Dark, and (0, 23) stays Face.
    if (x + y < Last) {
        return Light;
    }
    if (x + y > Last) {
        return Dark;
    }
    return Face;
}

// The ring's black columns, as [first, last] spans, for the rows of its upper half; the
// lower half mirrors it (row r and row 23 - r are alike).
struct Span {
    int first;
    int last;
};
struct RingRow {
    int row;
    Span left;
    Span right; // {0, -1} when the row is one solid span
};
constexpr RingRow RingUpperHalf[] = {
    {4, {9, 14}, {0, -1}}, {5, {7, 16}, {0, -1}}, {6, {6, 17}, {0, -1}},  {7, {5, 18}, {0, -1}},
    {8, {5, 9}, {14, 18}}, {9, {4, 8}, {15, 19}}, {10, {4, 7}, {16, 19}}, {11, {4, 7}, {16, 19}},
};

void FillSpan(QImage &image, int row, Span span, QRgb colour) {
    // Both ends are included, so {0, -1} paints nothing.
    for (int x = span.first; x <= span.last; ++x) {
        image.setPixel(x, row, colour);
    }
}

void DrawRing(QImage &image) {
    for (const RingRow &ringRow : RingUpperHalf) {
        // Row 4 also paints row 19, and row 11 paints row 12.
        for (int row : {ringRow.row, Last - ringRow.row}) {
            FillSpan(image, row, ringRow.left, Black);
            FillSpan(image, row, ringRow.right, Black);
        }
    }
}

void DrawPlus(QImage &image) {
    // Here a runs along an arm and b across it, so one pass paints both 16 by 4 bars.
    for (int a = 4; a <= 19; ++a) {
        for (int b = 10; b <= 13; ++b) {
            image.setPixel(b, a, Red);
            image.setPixel(a, b, Red);
        }
    }
}

} // namespace

QImage DrawLevelPicture(int index) {
    QImage image(LevelPictureSize, LevelPictureSize, QImage::Format_RGB32);
    for (int y = 0; y < LevelPictureSize; ++y) {
        for (int x = 0; x < LevelPictureSize; ++x) {
            image.setPixel(x, y, TileColour(x, y));
        }
    }
    if (index == LowPicture) {
        DrawRing(image);
    } else if (index == HighPicture) {
        DrawPlus(image);
    }
    return image;
}

TLevelImageList::TLevelImageList(QObject *parent)
    : QObject(parent), Pictures{DrawLevelPicture(LowPicture), DrawLevelPicture(HighPicture),
                                DrawLevelPicture(NoReadingPicture)} {}

void TLevelImageList::GetBitmap(int Index, QPixmap &Bitmap) const {
    Bitmap = QPixmap(Width(), Height());
    QPainter painter(&Bitmap);
    // A new pixmap's pixels are uninitialised; source mode replaces them instead of blending with
    // them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, Pictures.at(static_cast<size_t>(Index)));
}
