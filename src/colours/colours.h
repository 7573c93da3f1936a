#pragma once

// The colours and weights that the screens name and both programs draw with, without Qt.
namespace kalderis {

// A colour as red, green, blue and alpha from 0 to 1.
struct Rgba {
    double red = 0, green = 0, blue = 0, alpha = 1.0;
    bool operator==(const Rgba&) const = default;
};
inline constexpr Rgba red{0.78, 0.12, 0.18};
inline constexpr Rgba ink{0.16, 0.16, 0.16};
// The secondary label colour of the light appearance: black at half opacity.
inline constexpr Rgba secondaryLabel{0, 0, 0, 128 / 255.0};

enum class Weight { regular, semibold, bold };

} // namespace kalderis
