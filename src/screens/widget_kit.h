#pragma once

#include <QString>

namespace kalderis {

// The style sheet of a screen's button, primary (red) or plain; the buttons of one window share
// it through one style model.
QString buttonStyle(bool primary);

// The name of the action that a button of the kit sends, kept on the button for inspection.
inline constexpr const char* actionProperty = "action";
// The value that a radio button sends with its action.
inline constexpr const char* tagProperty = "tag";
// Set on the button that the Return key presses.
inline constexpr const char* primaryProperty = "primary";

} // namespace kalderis
