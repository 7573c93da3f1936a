#pragma once

class QApplication;
class QPalette;

namespace kalderis {

// The light palette of the Fusion style, the one every window of the program draws with, whatever
// the platform theme.
QPalette lightPalette();

// Gives the application the Fusion style and the light palette whatever the desktop sets: a
// platform theme (for example a dark GTK theme) colours widget classes one by one and again when
// the theme changes, and a style override replaces the style, so all of them are overridden and
// kept overridden.
void applyLightAppearance(QApplication& application);

} // namespace kalderis
