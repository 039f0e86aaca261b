// Where a top-level window opens: centred on its screen as the user sees it, frame and
// title bar included.
#pragma once

class QScreen;
class QWidget;

// Centres the window's frame on the whole of the screen (the primary one when null). Call
// it before the window is shown. The window manager's frame is only known once it has
// framed the window, so until then the inside is centred; when the frame first becomes
// known the window is centred once more with it, unless it has been moved meanwhile.
void CentreOnScreen(QWidget &window, const QScreen *screen);
