#pragma once

#include "core/app_state.h"
#include "core/identity.h"
#include "screens/element.h"

#include <string>
#include <vector>

namespace kalderis {

// What a screen is drawn from: the state, the identity, and where the running tool lies.
struct ScreenInput {
    const AppState& state;
    const Identity& identity;
    std::string location;
};

// The window's whole content for the input, bottom first: the header and footer of both
// personalities, then the installer's step or the device settings tool's tab.
std::vector<Element> render(const ScreenInput& input);
// What the window says to a screen reader about the screen: the step, or the tab, shown.
std::string description(const ScreenInput& input);
// What a screen reader is told when a screen arrives.
struct Arrival {
    // The screen's heading.
    std::string heading;
    // The step or tab shown, as description() says it.
    std::string place;
    // The place without the tab's name, for when the focus has just said it; the place for a step.
    std::string placeAlone;
    // The texts that the step or tab shows, one line each, in reading order: not the step strip,
    // the buttons, the window's frame or a status line, which is told by itself.
    std::string content;
    bool operator==(const Arrival&) const = default;
};
Arrival arrival(const ScreenInput& input);
// The step strip, the illustration and the current step's content.
std::vector<Element> renderInstaller(const ScreenInput& input);
// The tab selector, the illustration and the current tab's content.
std::vector<Element> renderDevice(const ScreenInput& input);

} // namespace kalderis
