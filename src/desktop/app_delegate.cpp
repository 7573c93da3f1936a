#include "desktop/app_delegate.h"

#include "desktop/surface.h"
#include "desktop/widget_kit.h"
#include "screens/screens.h"

#include <QMainWindow>

namespace kalderis {

AppDelegate::AppDelegate(Identity identity, System& system, Desktop& desktop,
                         Preferences& preferences, std::vector<std::string> arguments)
    : application_(
          std::make_shared<Application>(std::move(identity), system, desktop, preferences)),
      system_(system), desktop_(desktop), arguments_(std::move(arguments)) {
    application_->setRender([this] { render(); });
}

AppDelegate::~AppDelegate() {
    application_->setRender({});
}

void AppDelegate::render() {
    const Identity& identity = application_->identity();
    const ScreenInput input{application_->state, identity,
                            identity.installerMode ? std::string() : application_->location()};
    // The whole surface changes: one repaint once it is rebuilt, not one for every element that is
    // hidden or shown on the way.
    surface_->setUpdatesEnabled(false);
    surface_->removeAllElements();
    // A control's signal reaches the application through a weak reference: the control is
    // deleted later than the render that replaced it, and may outlive the application.
    std::weak_ptr<Application> application = application_;
    const Send send = [application](Action action, std::int64_t value) {
        if (auto alive = application.lock())
            alive->perform(action, value);
    };
    for (const Element& element : kalderis::render(input))
        place(element, surface_, send);
    surface_->setUpdatesEnabled(true);
}

} // namespace kalderis
