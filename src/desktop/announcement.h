#pragma once

#include <QWidget>

namespace kalderis {

// Has a screen reader speak `line` (a QLabel showing a status or an error) as soon as it says
// something new: the line becomes a notification, which Orca reads out, role and text, whenever
// one starts showing, wherever the focus is. Call it after setting the line's text; it shows the
// line if it was hidden.
void announce(QWidget* line);

// The notification that tells a screen reader which step or tab the surface shows now: the new
// heading, with the step or tab as its description. It takes no room and draws nothing; it is
// heard, never seen.
class ScreenAnnouncement : public QWidget {
    Q_OBJECT

  public:
    explicit ScreenAnnouncement(QWidget* surface);

    // What the next announce() of it says.
    void setScreen(const QString& heading, const QString& description);
};

} // namespace kalderis
