#pragma once

#include "core/actions.h"
#include "core/app_state.h"
#include "core/identity.h"
#include "desktop/accessibility.h"
#include "desktop/effect_runner.h"
#include "platform/desktop.h"
#include "platform/preferences.h"
#include "platform/system.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMainWindow;

namespace kalderis {

class FocusRing;
class ScreenAnnouncement;
class Surface;

// The application's one loop and its window: it holds the state, runs every action through
// update(), rebuilds the whole window content when the state changed, and hands the effects to
// the effect runner, whose answers come back here as actions. It turns each element of a screen
// into a widget, whose use sends the element's action.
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
    // The window comes forward: at launch, or when a later start of this copy asked for it with
    // its activation token (empty when it had none).
    void bringWindowForward(const std::string& activationToken);
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

    // The application's actions, each sent through dispatch().
    void next();
    void previous();
    void selectConnection(Connection connection);
    void selectTab(Tab tab);
    void save();
    void close();
    void about();
    void startPackage();
    void openPackage();
    void checkInstalled();
    void openInstalled();
    void openSettings();
    void uninstall();

    // Runs the action through update(), draws the state if it changed and carries out the
    // effects. An answer that arrives while an action is handled waits for it to end.
    void dispatch(Action action);
    // Rebuilds the window content from the state.
    void render();
    // Writes a PNG of the surface to `path`, replacing the file atomically; false on any failure.
    bool exportPreview(const std::string& path);

    // Draws `state` in place of the application's, for a picture or a test of one screen; the
    // loop goes on from it.
    void show(AppState state);

    const AppState& state() const { return state_; }
    const Identity& identity() const { return state_.identity; }
    // Whether the completion watch runs.
    bool watching() const { return state_.questions.watch != 0; }
    QMainWindow* window() const { return window_.get(); }
    Surface* surface() const { return surface_; }
    FocusRing* focusRing() const { return ring_; }

  private:
    void buildMenu();
    void buildWindow();
    // Tells a screen reader what the renders since the last time changed.
    void tellScreenReader();
    // Runs `then` once a screen reader has heard the lines that the window announces now.
    void afterSpeech(std::function<void()> then);
    // What a control sends: the action reaches this delegate while it lives, and nothing after.
    std::function<void(const Action&)> sender() const;

    AppState state_;
    std::deque<Action> pending_;
    bool dispatching_ = false;
    EffectRunner runner_;
    // Shared with the controls, which are deleted after the render that replaced them.
    std::shared_ptr<AppDelegate*> self_;
    System& system_;
    Desktop& desktop_;
    std::vector<std::string> arguments_;
    std::unique_ptr<QMainWindow> window_;
    Surface* surface_ = nullptr;
    FocusRing* ring_ = nullptr;
    ScreenAnnouncement* announcement_ = nullptr;
    // What the renders of the action under way changed, told when it is done.
    std::optional<RebuildNarration> narration_;
};

} // namespace kalderis
