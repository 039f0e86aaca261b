#pragma once

#include <QFont>

// The font of both windows: "MS Sans Serif" with a character height of 11 pixels where
// that font is installed, else the platform's sans font at the same height.
QFont FormFont();
