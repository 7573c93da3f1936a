#include "drawing/palette.h"

#include "drawing/own_fonts.h"
#include "platform/platform.h"

#include <QApplication>

#include <cmath>

namespace kalderis::palette {

QColor toColor(const Rgba& rgba) {
    auto channel = [](double value) { return static_cast<int>(std::lround(value * 255)); };
    return QColor(channel(rgba.red), channel(rgba.green), channel(rgba.blue), channel(rgba.alpha));
}

QFont::Weight toWeight(Weight weight) {
    switch (weight) {
    case Weight::semibold:
        return QFont::DemiBold;
    case Weight::bold:
        return QFont::Bold;
    case Weight::regular:
        break;
    }
    return QFont::Normal;
}

QFont systemFont(double size, QFont::Weight weight) {
    // The program's own fonts hold every character of its texts and draw them exactly as the
    // system font; anything else (a path, a name from outside) comes from the system font.
    QFont font(
        QStringList{QString::fromLatin1(fonts::family), QString::fromLatin1(fonts::systemFamily)});
    font.setPixelSize(static_cast<int>(std::lround(size)));
    font.setWeight(weight);
    return font;
}

} // namespace kalderis::palette

namespace kalderis::palette {

void applyLightAppearance(QApplication& application) {
    fonts::install();
    platform::applyLightAppearance(application);
    application.setFont(systemFont(controlFontSize));
}

} // namespace kalderis::palette
