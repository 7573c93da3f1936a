#pragma once

#include "core/actions.h"
#include "screens/element.h"

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

namespace kalderis {

// Hands an action to the application.
using Send = std::function<void(const Action& action)>;

// Makes the widget for `element` on `surface`, named by the element's key, and shows it. Using the
// widget sends the element's action, or the action of the choice taken.
QWidget* place(const Element& element, QWidget* surface, const Send& send);
// Gives `group`, the widget of a radio group placed before, the radio buttons of `element`, which
// has the same key; the buttons it had are deleted once control returns to the event loop.
QWidget* refill(QWidget* group, const Element& element, const Send& send);

// The style sheet of a screen's button, primary (red) or plain; the buttons of one window share
// it through one style model.
QString buttonStyle(bool primary);

// The value that a radio button sends with its action.
inline constexpr const char* tagProperty = "tag";
// On each radio button and segment: the key of its choice group, and whether it is the chosen one.
inline constexpr const char* groupProperty = "choiceGroup";
inline constexpr const char* chosenProperty = "chosen";
// Set on the button that the Return key presses.
inline constexpr const char* primaryProperty = "primary";

} // namespace kalderis
