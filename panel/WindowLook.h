// SPDX-License-Identifier: MIT
// The look that both windows share: their font, their colour and where they open.
#pragma once

#include <QFont>

class QScreen;
class QWidget;

// The font of both windows: "MS Sans Serif" with a character height of 11 pixels where
// that font is installed, else the platform's sans font at the same height.
QFont FormFont();

// Paints the window in the button face colour, as the panel's controls are and as dialogs
// are on the desktop this panel's users know. It is set as the window colour, not as a
// background role, which the window's own panels would inherit.
void UseButtonFace(QWidget &window);

// Centres the window's frame, title bar included, on the whole of the screen (the primary
// one when null). Call it before the window is shown. The window manager's frame is only
// known once it has framed the window, so until then the inside is centred; when the frame
// first becomes known the window is centred once more with it, unless it has been moved
// meanwhile.
void CentreOnScreen(QWidget &window, const QScreen *screen);
