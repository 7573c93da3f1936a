/*
 * Turns the design's colour and font values into Qt's own types, and gives the application its
 * light look and default font.
 */
#include "screens/palette.h"

#include "platform/qt/light_appearance.h"

#include <QApplication>

#include <cmath>

namespace kalderis::palette {

QColor toColor(const Rgba& rgba) {
    // Channels run from 0 to 1 and are rounded, not cut: 0.5 gives 127.5, which becomes 128.
    auto channel = [](double value) { return static_cast<int>(std::lround(value * 255)); };
    return QColor(channel(rgba.red), channel(rgba.green), channel(rgba.blue), channel(rgba.alpha));
}

QFont systemFont(double size, QFont::Weight weight) {
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(static_cast<int>(std::lround(size)));
    font.setWeight(weight);
    return font;
}

} // namespace kalderis::palette

namespace kalderis::palette {

void applyLightAppearance(QApplication& application) {
    // The qualified name is needed: unqualified, it would find this function and recurse.
    kalderis::applyLightAppearance(application);
    application.setFont(systemFont(controlFontSize));
}

} // namespace kalderis::palette
