#pragma once

#include <QString>
#include <QWidget>

namespace kalderis {

// Has a screen reader speak `line` (a QLabel showing a status or an error) as soon as it says
// something new: the line becomes a notification, which Orca reads out, role and text, whenever
// one starts showing, wherever the focus is. Call it after setting the line's text; it shows the
// line if it was hidden.
void announce(QWidget* line);

// The notification that tells a screen reader which step or tab the window shows now: the new
// heading, with the step or tab as its description. It lies beside the surface, takes no room and
// draws nothing; it is heard, never seen.
class ScreenAnnouncement : public QWidget {
    Q_OBJECT

  public:
    explicit ScreenAnnouncement(QWidget* window);

    // What it says next; nothing is told until then.
    void setScreen(const QString& heading, const QString& description);
    // Has a screen reader speak it, as a notification that starts showing.
    void say();
    const QString& heading() const { return heading_; }
    const QString& description() const { return description_; }

  private:
    QString heading_;
    QString description_;
};

} // namespace kalderis
