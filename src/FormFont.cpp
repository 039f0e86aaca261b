#include "FormFont.h"

QFont FormFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    // Pixels, not points: the windows are laid out in pixels, whatever the screen's DPI.
    font.setPixelSize(11);
    // Fontconfig falls back along the style hint when the family is missing.
    font.setStyleHint(QFont::SansSerif);
    return font;
}
