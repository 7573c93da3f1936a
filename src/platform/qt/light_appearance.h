#pragma once

class QPalette;

namespace kalderis {

// The light palette of the Fusion style, the one every window of the program draws with, whatever
// the platform theme (platform::applyLightAppearance gives it to the application).
QPalette lightPalette();

} // namespace kalderis
