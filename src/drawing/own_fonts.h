#pragma once

#include <cstddef>

namespace kalderis::fonts {

// One face of the program's own fonts, an OpenType file made at build time from the system font
// with only the characters that the program draws (src/fonts/make_fonts.py).
struct FontData {
    const unsigned char* bytes;
    std::size_t size;
};

// The private family of the program's own fonts, and the system family that they were made from,
// which the platform's build names.
extern const char family[];
inline constexpr const char* systemFamily = KALDERIS_SYSTEM_FONT_FAMILY;

extern const FontData regular;
extern const FontData bold;

// Makes the program's own fonts known to Qt, before the first text is drawn.
void install();

} // namespace kalderis::fonts
