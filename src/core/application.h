#pragma once

#include "core/app_state.h"
#include "core/identity.h"
#include "platform/desktop.h"
#include "platform/preferences.h"
#include "platform/system.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kalderis {

// The application without its window: the state and every user action on it. The actions reach
// the system only through the platform interfaces. An action that changes what is shown ends by
// calling the render function, which the desktop sets to rebuild its window from `state`.
class Application : public std::enable_shared_from_this<Application> {
  public:
    Application(Identity identity, System& system, Desktop& desktop, Preferences& preferences);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void setRender(std::function<void()> render) { render_ = std::move(render); }
    const Identity& identity() const { return identity_; }
    // The folder the running tool lies in, shown on the software information tab.
    std::string location() const;

    // Before the first screen: the stored connection choice when it is one of the three, and the
    // step a preview asks for.
    void restore(std::optional<std::int64_t> previewStep);
    // Runs the action that a control sends; `value` is the index that selections carry.
    void perform(Action action, std::int64_t value = 0);

    // Navigation and preferences.
    void next();
    void previous();
    void selectConnection(std::int64_t tag);
    void selectTab(std::int64_t selectedSegment);
    void save();
    void close();
    void about();

    // Installing: the package goes to the system's installer, and a watch ticks every second until
    // the current device settings tool is installed.
    void startPackage();
    void openPackage();
    void checkInstalled();
    bool watching() const { return timer_ && timer_->isValid(); }

    // Handing over to the system.
    void openInstalled();
    void openSettings();
    void uninstall();

    AppState state;

  private:
    void render();
    void storeConnection();

    Identity identity_;
    System& system_;
    Desktop& desktop_;
    Preferences& preferences_;
    std::function<void()> render_;
    std::unique_ptr<Timer> timer_;
};

} // namespace kalderis
