#pragma once

#include <string>

class QWidget;

namespace kalderis {

// Shows `window` and asks the window system to give it the focus, with the activation token of the
// start that asked for it (empty when it had none): on Wayland the xdg-activation token, on X11 the
// startup id, whose time tells the window manager when the person asked. The window system may
// refuse, as focus-stealing prevention does.
void bringForward(QWidget& window, const std::string& activationToken);

} // namespace kalderis
