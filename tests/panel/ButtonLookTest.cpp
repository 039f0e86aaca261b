// SPDX-License-Identifier: MIT
// A toggle button that is down must look it: the buttons are the panel's only display of
// which ports are outputs and whether they are tristated. Judged on the real window, grabbed
// as the screen shows it, before and after a click puts the button down, on the default
// palette and on a dark one: the down face stands at least 3:1 from the up face (WCAG 2.1,
// 1.4.11), and the caption at least 4.5:1 from the face it stands on (1.4.3).
#include "ButtonDownLook.h"
#include "MainUnit.h"
#include "OlvaneDouble.h"

#include <QApplication>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <vector>

namespace {

// WCAG 2.1's relative luminance, from its definition, to judge the pixels by.
double Luminance(const QColor &colour) {
    const std::array<double, 3> weights{0.2126, 0.7152, 0.0722};
    const std::array<double, 3> channels{colour.redF(), colour.greenF(), colour.blueF()};
    double luminance = 0;
    for (size_t channel = 0; channel < channels.size(); ++channel) {
        const double value = channels[channel];
        luminance += weights[channel] *
                     (value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4));
    }
    return luminance;
}

double Contrast(double luminance, double otherLuminance) {
    return (std::max(luminance, otherLuminance) + 0.05) /
           (std::min(luminance, otherLuminance) + 0.05);
}

// The luminances that a face spans, its frame left out.
struct FaceSpan {
    double darkest = 2;
    double lightest = -1;
};

// The worst contrast between anything of one span and anything of the other.
double WorstContrast(const FaceSpan &one, const FaceSpan &other) {
    if (one.lightest < other.darkest) {
        return Contrast(one.lightest, other.darkest);
    }
    if (other.lightest < one.darkest) {
        return Contrast(other.lightest, one.darkest);
    }
    return 1; // they overlap
}

// A button as it shows in a grab of the window: its face from a strip between its frame and
// its caption, and its caption's ink, the pixel of the caption's area that stands furthest
// from the face (the glyphs' edges are blended with the face; their cores are the ink).
struct ButtonShown {
    FaceSpan face;
    double ink = 0;
};

ButtonShown Measure(const QImage &shot, const QRect &button) {
    constexpr int Inset = 3;
    constexpr int StripWidth = 16;
    ButtonShown shown;
    for (int y = button.top() + Inset; y <= button.bottom() - Inset; ++y) {
        for (int x = button.left() + Inset; x < button.left() + Inset + StripWidth; ++x) {
            const double luminance = Luminance(shot.pixelColor(x, y));
            shown.face.darkest = std::min(shown.face.darkest, luminance);
            shown.face.lightest = std::max(shown.face.lightest, luminance);
        }
    }
    const double middle = (shown.face.darkest + shown.face.lightest) / 2;
    double furthest = 0;
    const QRect captionArea = button.adjusted(Inset + StripWidth, Inset, -Inset, -Inset);
    for (int y = captionArea.top(); y <= captionArea.bottom(); ++y) {
        for (int x = captionArea.left(); x <= captionArea.right(); ++x) {
            const double luminance = Luminance(shot.pixelColor(x, y));
            if (const double contrast = Contrast(luminance, middle); contrast > furthest) {
                furthest = contrast;
                shown.ink = luminance;
            }
        }
    }
    return shown;
}

double CaptionContrast(const ButtonShown &shown) {
    return WorstContrast(shown.face, FaceSpan{shown.ink, shown.ink});
}

// A dark palette for Fusion, as dark desktop themes set it.
QPalette DarkPalette() {
    QPalette dark;
    const QColor window(53, 53, 53);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(35, 35, 35));
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::BrightText, Qt::red);
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    dark.setColor(QPalette::Light, window.lighter(150));
    dark.setColor(QPalette::Midlight, window.lighter(125));
    dark.setColor(QPalette::Mid, window.darker(120));
    dark.setColor(QPalette::Dark, window.darker(150));
    dark.setColor(QPalette::Shadow, Qt::black);
    return dark;
}

struct LookCase {
    const char *name;
    std::function<QPalette()> palette;
    const char *button;
};

// Named in a failure's message by its palette and button, not by its bytes.
void PrintTo(const LookCase &look, std::ostream *out) {
    *out << look.button << " on the " << look.name << " palette";
}

class ButtonLookTest : public testing::TestWithParam<LookCase> {
protected:
    void SetUp() override {
        olvane_double::reset();
        savedPalette = QApplication::palette();
        QApplication::setPalette(GetParam().palette());
    }
    void TearDown() override {
        window.reset();
        QApplication::setPalette(savedPalette);
    }

    QPalette savedPalette;
    std::unique_ptr<TMainForm> window;
};

TEST_P(ButtonLookTest, ADownButtonStandsApartFromAnUpOneWithItsCaptionReadableOnBoth) {
    // The panel sets no style of its own: on a desktop without a platform theme, as here,
    // Qt's default is Fusion.
    ASSERT_EQ(QApplication::style()->name(), "fusion");
    window = std::make_unique<TMainForm>();
    window->ReadTime->SetEnabled(false);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto *button = window->findChild<TSpeedButton *>(GetParam().button);
    ASSERT_NE(button, nullptr);
    const QRect place(button->mapTo(window.get(), QPoint(0, 0)), button->size());

    const ButtonShown up = Measure(window->grab().toImage(), place);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(button->Down());
    // Away from the button, so that nothing shows it hovered.
    QTest::mouseMove(window.get(), QPoint(1, 1));
    const ButtonShown down = Measure(window->grab().toImage(), place);

    const double faces = WorstContrast(up.face, down.face);
    std::cout << GetParam().button << " on the " << GetParam().name << " palette: faces " << faces
              << ":1, caption " << CaptionContrast(up) << ":1 up and " << CaptionContrast(down)
              << ":1 down\n";
    EXPECT_GE(faces, 3.0);
    EXPECT_GE(CaptionContrast(up), 4.5);
    EXPECT_GE(CaptionContrast(down), 4.5);
}

QPalette DefaultPalette() {
    return QApplication::style()->standardPalette();
}

INSTANTIATE_TEST_SUITE_P(Palettes, ButtonLookTest,
                         testing::Values(LookCase{"default", DefaultPalette, "OutButton2A"},
                                         LookCase{"default", DefaultPalette, "TristateButton"},
                                         LookCase{"dark", DarkPalette, "OutButton1C"},
                                         LookCase{"dark", DarkPalette, "TristateButton"}),
                         [](const testing::TestParamInfo<LookCase> &look) {
                             return std::string(look.param.name) + "_" + look.param.button;
                         });

// The same rules for palettes that no desktop here ships: whatever the highlight and its
// text, the face chosen stands apart from the up face and its caption reads on it.
struct PaletteColours {
    const char *name;
    QColor highlight;
    QColor highlightedText;
    QColor upDarkest;
    QColor upLightest;
};

class DownLookChoiceTest : public testing::TestWithParam<PaletteColours> {};

TEST_P(DownLookChoiceTest, StandsApartFromTheUpFaceWithAReadableCaption) {
    const PaletteColours &colours = GetParam();
    const DownLook look = ChooseDownLook(colours.highlight, colours.highlightedText,
                                         colours.upDarkest, colours.upLightest);
    const FaceSpan up{Luminance(colours.upDarkest), Luminance(colours.upLightest)};
    const double face = Luminance(look.face);
    EXPECT_GE(WorstContrast(up, FaceSpan{face, face}), 3.0) << look.face.name().toStdString();
    EXPECT_GE(Contrast(face, Luminance(look.caption)), 4.5)
        << look.face.name().toStdString() << " under " << look.caption.name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Colours, DownLookChoiceTest,
    testing::Values(
        // The highlight as grey as the up face itself.
        PaletteColours{"GreyHighlight", QColor(239, 239, 239), Qt::black, QColor(232, 232, 232),
                       QColor(255, 255, 255)},
        // White highlighted text over a light up face: the face darkens until it reads.
        PaletteColours{"LightFaceWhiteText", QColor(48, 140, 198), Qt::white, QColor(236, 236, 236),
                       QColor(255, 255, 255)},
        // White highlighted text over a dark up face, which no lighter face lets read:
        // black, or white, is taken instead.
        PaletteColours{"DarkFaceWhiteText", QColor(42, 130, 218), Qt::white, QColor(40, 40, 40),
                       QColor(70, 70, 70)},
        // A highlight darker than the dark up face it is to stand apart from.
        PaletteColours{"DarkerHighlight", QColor(10, 10, 40), Qt::white, QColor(60, 60, 60),
                       QColor(80, 80, 80)}),
    [](const testing::TestParamInfo<PaletteColours> &colours) { return colours.param.name; });

} // namespace
