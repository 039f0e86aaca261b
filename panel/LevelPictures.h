// SPDX-License-Identifier: MIT
// The pictures of the indicators, and the image list that holds them.
#pragma once

#include <QImage>
#include <QObject>
#include <QPixmap>

#include <array>

// The pictures of an indicator, each a raised grey 24 x 24 tile with no transparent
// pixel: a black ring (low), a red plus (high), or the bare tile (no reading: the board
// did not answer the last read).
constexpr int LevelPictureSize = 24;
constexpr int LowPicture = 0;
constexpr int HighPicture = 1;
constexpr int NoReadingPicture = 2;
constexpr int LevelPictureCount = 3;
QImage DrawLevelPicture(int index);

// Holds the indicator pictures, drawn once when the list is made, and copies one of them
// into a bitmap on request.
class TLevelImageList : public QObject {
    Q_OBJECT
public:
    explicit TLevelImageList(QObject *parent = nullptr);

    int Width() const { return LevelPictureSize; }
    int Height() const { return LevelPictureSize; }
    int Count() const { return static_cast<int>(Pictures.size()); }

    // Makes Bitmap the list's picture size and draws picture Index at its top-left corner.
    void GetBitmap(int Index, QPixmap &Bitmap) const;

private:
    std::array<QImage, LevelPictureCount> Pictures;
};
