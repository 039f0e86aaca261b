// SPDX-License-Identifier: MIT
#include "ButtonDownLook.h"

#include <cmath>
#include <optional>

namespace {

constexpr int DarkestLightness = 0;
constexpr int LightestLightness = 255;

// Undoes the sRGB transfer curve for a channel in 0 to 1, since luminance weights apply to linear
// light: 0.5 becomes about 0.214.
double LinearChannel(double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

QColor BlackOrWhite(const QColor &face) {
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return ContrastRatio(face, white) >= ContrastRatio(face, black) ? white : black;
}

} // namespace

double RelativeLuminance(const QColor &colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * LinearChannel(rgb.redF()) + 0.7152 * LinearChannel(rgb.greenF()) +
           0.0722 * LinearChannel(rgb.blueF());
}

// The order of the arguments doesn't matter, and the result is never below 1. Black against white
// gives 1.05 / 0.05 = 21.
double ContrastRatio(const QColor &one, const QColor &other) {
    const double first = RelativeLuminance(one) + 0.05;
    const double second = RelativeLuminance(other) + 0.05;
    return first > second ? first / second : second / first;
}

// Steps the highlight's lightness away from the up face, preferring a face that can keep
// highlightedText as its caption.
DownLook ChooseDownLook(const QColor &highlight, const QColor &highlightedText,
                        const QColor &upDarkest, const QColor &upLightest) {
    // Away from the up face: towards black when black stands further from its darkest
    // colour than white from its lightest.
    const bool darken = ContrastRatio(Qt::black, upDarkest) >= ContrastRatio(Qt::white, upLightest);
    const auto standsApart = [&](const QColor &face) {
        return ContrastRatio(face, upDarkest) >= DownFaceContrast &&
               ContrastRatio(face, upLightest) >= DownFaceContrast;
    };
    const int step = darken ? -1 : 1;
    const int lastLightness = darken ? DarkestLightness : LightestLightness;

    // HSL lets the loop change lightness alone, keeping the highlight's hue and saturation.
    QColor face = highlight.toHsl();
    std::optional<DownLook> firstFarEnough;
    while (true) {
        if (standsApart(face)) {
            if (ContrastRatio(face, highlightedText) >= CaptionContrast) {
                return {face.toRgb(), highlightedText};
            }
            // Only the first such face is kept, the nearest to the highlight; the search goes on
            // because a later one may still suit highlightedText.
            if (!firstFarEnough) {
                firstFarEnough = DownLook{face.toRgb(), BlackOrWhite(face)};
            }
        }
        // Tested after the face is tried, so lightness 0 or 255 gets its turn, and before the
        // step, so it never leaves that range.
        if (face.lightness() == lastLightness) {
            break;
        }
        face = QColor::fromHsl(face.hslHue(), face.hslSaturation(), face.lightness() + step);
    }
    // Black or white, where the loop ended, is the furthest any face can stand.
    return firstFarEnough.value_or(DownLook{face.toRgb(), BlackOrWhite(face)});
}
