#pragma once

#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

namespace kalderis {

// Set on a label whose text, as a reader should hear it, differs from what it shows (one cut
// short, or with break opportunities added): what an announcement of it says.
inline constexpr const char* spokenTextProperty = "spokenText";

// Has a screen reader speak `line` (a QLabel showing a status or an error) as soon as it says
// something new: the line becomes a notification, which Orca reads out, role and text, whenever
// one starts showing, wherever the focus is. Call it after setting the line's text; it shows the
// line if it was hidden.
void announce(QWidget* line);

// Runs `then` once a screen reader has read each of `lines`, announced just now, and stopped
// asking for a moment; at once when no reader listens, and after `patience` at the latest. A
// program that ends right after an announcement waits with it, so that the reader can still ask
// the lines what they say.
void afterRead(const QList<QWidget*>& lines, std::function<void()> then,
               std::chrono::milliseconds patience);

// The notification that tells a screen reader what the window shows now: a new step or tab, and
// what it says. It lies beside the surface, takes no room and draws nothing; it is heard, never
// seen. Only a window with the focus speaks: what the window changed while another window had it
// is told once the focus is back, and the first screen once the window first has it.
class ScreenAnnouncement : public QWidget, private QAccessible::ActivationObserver {
    Q_OBJECT

  public:
    explicit ScreenAnnouncement(QWidget* window);
    ~ScreenAnnouncement() override;

    // What it says next: `name`, then `place` and `content`, one line each. Nothing is told until
    // say(). A window that comes forward is read with its place, which is then not said again.
    void setScreen(const QString& name, const QString& place, const QString& content);
    // Has a screen reader speak it, as a notification that starts showing, and then the lines
    // given to it; or once the window is active and a reader listens.
    void say();
    // Has a screen reader speak `line`, a notification that appeared on the window: now, or after
    // the screen once the window is active again.
    void tell(QWidget* line);
    // Whether what the window says is heard now: the window has the focus and a reader listens.
    bool heardNow() const;
    const QString& name() const { return name_; }
    const QString& description() const { return description_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void accessibilityActiveChanged(bool active) override;
    // Tells what waited for the window to be heard; with the place unless the window was just
    // read with it.
    void sayWaiting(bool withPlace);
    // The description: the place, unless left out, and the content.
    QString whole(bool withPlace) const;

    QString name_;
    QString place_;
    QString content_;
    QString description_;
    bool waiting_ = false;
    QList<QPointer<QWidget>> lines_;
};

} // namespace kalderis
