#pragma once

#include "app/identity.h"
#include "platform/desktop.h"
#include "platform/preferences.h"
#include "platform/system.h"
#include "screens/palette.h"

#include <QColor>
#include <QFont>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QMainWindow;
class QPushButton;

namespace kalderis {

class Surface;

// The one object that holds the application's state and receives every user action. Every action
// that changes what is shown ends with render(), which rebuilds the whole window content.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
  public:
    using Action = void (AppDelegate::*)();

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

    // Navigation and preference actions.
    void next();
    void previous();
    void selectConnection(std::int64_t tag);
    void selectTab(std::int64_t selectedSegment);
    void save();
    void close();
    void about();

    // Install actions.
    void startPackage();
    void openPackage();
    void checkInstalled();

    // System actions.
    void openInstalled();
    void openSettings();
    void uninstall();

    // The screens.
    void render();
    void add(const std::string& text, double x, double y, double width, double height,
             double size = 14, const QColor& color = palette::ink(),
             QFont::Weight weight = QFont::Normal);
    QPushButton* button(const std::string& title, double x, double y, double width, Action action,
                        bool primary = false);
    void radios(double x, double y);
    void illustration();
    void renderInstaller();
    void renderDevice();

    // Writes a PNG of the surface to `path`, replacing the file atomically; false on any failure.
    bool exportPreview(const std::string& path);

    const Identity& identity() const { return identity_; }
    QMainWindow* window() const { return window_.get(); }
    Surface* surface() const { return surface_; }

    std::int64_t page = 0;
    std::int64_t connection = 2;
    std::int64_t tab = 0;
    std::unique_ptr<Timer> timer;
    std::string message;
    bool startedWithoutCurrentInstall = false;
    bool alreadyInstalled = false;

  private:
    void buildMenu();
    void buildWindow();

    Identity identity_;
    System& system_;
    Desktop& desktop_;
    Preferences& preferences_;
    std::vector<std::string> arguments_;
    std::unique_ptr<QMainWindow> window_;
    Surface* surface_ = nullptr;
};

} // namespace kalderis
