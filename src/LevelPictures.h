// The two level pictures of the indicators, and the image list that holds them.
#pragma once

#include <QImage>
#include <QObject>
#include <QPixmap>

#include <array>

// Picture 0 is a black ring (low), picture 1 a red plus (high), each on a raised grey
// 24 x 24 tile with no transparent pixel.
constexpr int LevelPictureSize = 24;
QImage DrawLevelPicture(int index);

// Holds the two level pictures, drawn once when the list is made, and copies one of them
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
    std::array<QImage, 2> Pictures;
};
