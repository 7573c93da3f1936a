#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QLabel;

namespace kalderis {

// A wrapping text label in the system font, its text starting at the top-left corner of its
// frame; it is added to no view.
QLabel* label(const QString& text, const QRectF& frame, double size, const QColor& color,
              QFont::Weight weight);

// The name of the action that a button of the kit sends, kept on the button for inspection.
inline constexpr const char* actionProperty = "action";
// The value that a radio button sends with its action.
inline constexpr const char* tagProperty = "tag";
// Set on the button that the Return key presses.
inline constexpr const char* primaryProperty = "primary";

} // namespace kalderis
