// SPDX-License-Identifier: MIT
// What the main window's level indicators show, read from their pictures as an engineer
// reads them: for the tests of the window over a real bench, local or remote.
#pragma once

#include "MainUnit.h"

#include <QImage>

// How many of the 48 indicators show the "no reading" picture.
inline int IndicatorsShowingNoReading() {
    const QImage noReading = LevelBitmaps[NoReadingPicture]->toImage();
    int count = 0;
    for (const TImageControl *indicator : LevelIndicators) {
        count += indicator->Picture().toImage() == noReading ? 1 : 0;
    }
    return count;
}

// Port A0's byte as its eight indicators (Image1 to Image8) show it; -1 when one of them
// shows neither level picture.
inline int PortA0AsShown() {
    const QImage low = LevelBitmaps[0]->toImage();
    const QImage high = LevelBitmaps[1]->toImage();
    int shown = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const QImage picture = LevelIndicators[static_cast<size_t>(bit)]->Picture().toImage();
        if (picture == high) {
            shown |= 1 << bit;
        } else if (picture != low) {
            return -1;
        }
    }
    return shown;
}
