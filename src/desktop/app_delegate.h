#pragma once

#include "core/application.h"
#include "core/identity.h"
#include "platform/desktop.h"
#include "platform/preferences.h"
#include "platform/system.h"

#include <memory>
#include <string>
#include <vector>

class QMainWindow;

namespace kalderis {

class FocusRing;
class Surface;

// The window around the application: it shows the application's state, turns each element of a
// screen into a widget, and hands what the user does to the application's actions. Every action
// that changes what is shown ends with render(), which rebuilds the whole window content.
class AppDelegate {
  public:
    AppDelegate(Identity identity, System& system, Desktop& desktop, Preferences& preferences,
                std::vector<std::string> arguments);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Launch: restores the connection choice, builds the menu and the window, shows the first
    // screen and, with --render-preview, writes the preview and ends the application.
    void applicationDidFinishLaunching();
    // Another start of the same personality asked for the window: it comes forward.
    void bringWindowForward();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

    // Rebuilds the window content from the application's state.
    void render();
    // Writes a PNG of the surface to `path`, replacing the file atomically; false on any failure.
    bool exportPreview(const std::string& path);

    Application& application() { return *application_; }
    AppState& state() { return application_->state; }
    const Identity& identity() const { return application_->identity(); }
    QMainWindow* window() const { return window_.get(); }
    Surface* surface() const { return surface_; }
    FocusRing* focusRing() const { return ring_; }

  private:
    void buildMenu();
    void buildWindow();

    std::shared_ptr<Application> application_;
    System& system_;
    Desktop& desktop_;
    std::vector<std::string> arguments_;
    std::unique_ptr<QMainWindow> window_;
    Surface* surface_ = nullptr;
    FocusRing* ring_ = nullptr;
};

} // namespace kalderis
