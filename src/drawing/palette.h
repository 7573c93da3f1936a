#pragma once

#include "colours/colours.h"

#include <QColor>
#include <QFont>

class QApplication;

namespace kalderis::palette {

QColor toColor(const Rgba& rgba);
QFont::Weight toWeight(Weight weight);
inline QColor red() {
    return toColor(kalderis::red);
}
inline QColor ink() {
    return toColor(kalderis::ink);
}
inline QColor white() {
    return Qt::white;
}
inline QColor bandGrey() {
    return QColor::fromRgbF(0.96f, 0.96f, 0.96f);
}
inline QColor ruleGrey() {
    return QColor::fromRgbF(0.85f, 0.85f, 0.85f);
}
inline QColor secondaryLabel() {
    return toColor(kalderis::secondaryLabel);
}

// The system font at a size in points (device-independent pixels) and a weight.
QFont systemFont(double size, QFont::Weight weight = QFont::Normal);
// The size of the platform's default control font, for buttons and radio buttons.
inline constexpr int controlFontSize = 13;

// The light appearance for every window of the application, whatever the desktop's theme.
void applyLightAppearance(QApplication& application);

} // namespace kalderis::palette
