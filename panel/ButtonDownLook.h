// SPDX-License-Identifier: MIT
// How a toggle button looks while it is down. The buttons are the panel's only display of
// which ports are outputs and whether they are tristated, so down must stand out from up at
// a glance: the style's sunken bevel does not (under Fusion its face differs from an up
// button's by 1.2:1). A down button gets a face of its own instead, at least 3:1 from the
// up face (WCAG 2.1, 1.4.11, for the states of a control), with a caption at least 4.5:1
// from it (1.4.3), on any palette.
#pragma once

#include <QColor>

struct DownLook {
    QColor face;
    QColor caption;
};

// What the look is chosen for: room above WCAG's 3:1 and 4.5:1, so that neither the
// screen's font smoothing nor a palette's gradient brings a button below them.
constexpr double DownFaceContrast = 3.5;
constexpr double CaptionContrast = 5.5;

// WCAG 2.1's relative luminance of an sRGB colour, 0 (black) to 1 (white).
double RelativeLuminance(const QColor &colour);
// WCAG 2.1's contrast ratio of two colours, 1 to 21.
double ContrastRatio(const QColor &one, const QColor &other);

// The down look for a button whose up face the style paints in colours from upDarkest to
// upLightest (a gradient, or one colour twice): the highlight, made darker or lighter, away
// from the up face, until it stands DownFaceContrast from every colour of it and the
// highlighted text reads on it at CaptionContrast. Should the highlighted text never read,
// the first face far enough from the up face is taken, with black or white for its
// caption, whichever reads better.
DownLook ChooseDownLook(const QColor &highlight, const QColor &highlightedText,
                        const QColor &upDarkest, const QColor &upLightest);
