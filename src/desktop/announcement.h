#pragma once

class QWidget;

namespace kalderis {

// Has a screen reader speak `line` (a QLabel showing a status or an error) as soon as it says
// something new: the line becomes a notification, which Orca reads out, role and text, whenever
// one starts showing, wherever the focus is. Call it after setting the line's text; it shows the
// line if it was hidden.
void announce(QWidget* line);

} // namespace kalderis
