#pragma once

#include <string>
#include <vector>

namespace kalderis {

// What the check before a desktop program's start found: Qt's window-system plugins in the order
// Qt 6 tries them on Linux, less those whose display does not answer.
struct DisplayCheck {
    // The plugins left, each as Qt names it ("xcb", "wayland", "offscreen", with any arguments).
    // A plugin whose display cannot be tried without Qt (an X server on another host, a Wayland
    // socket handed over by descriptor) or that needs none stays.
    std::vector<std::string> answering;
    // The first display asked for: "DISPLAY=:0", "WAYLAND_DISPLAY is not set"; empty when the
    // first plugin asks for none.
    std::string asked;
};

// The plugins come from Qt's -platform argument, else from QT_QPA_PLATFORM, else as Qt chooses
// them: Wayland first when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland", then X11,
// which is Debian's default. An X display answers when its socket takes a connection (the local
// socket, then the loopback port, as libxcb tries them), a Wayland display when the compositor's
// socket in XDG_RUNTIME_DIR (or at WAYLAND_DISPLAY's absolute path) does.
DisplayCheck checkDisplay(const std::vector<std::string>& arguments);

} // namespace kalderis
