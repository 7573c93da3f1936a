#include "drawing/announcement.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>

namespace kalderis {
namespace {

using namespace std::chrono_literals;

// Set on a line once it is announced: from then on it is a notification to assistive technology.
constexpr const char* kNotification = "kalderisNotification";
// When a reader last asked an announced line what it says, on the steady clock in milliseconds.
constexpr const char* kLastRead = "kalderisLastRead";

qint64 now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A line as a notification, named by the text it shows.
class NotificationAccessible : public QAccessibleWidget {
  public:
    explicit NotificationAccessible(QWidget* line)
        : QAccessibleWidget(line, QAccessible::Notification) {}

    QString text(QAccessible::Text kind) const override {
        widget()->setProperty(kLastRead, now());
        if (kind != QAccessible::Name || !widget()->accessibleName().isEmpty())
            return QAccessibleWidget::text(kind);
        if (const QVariant spoken = widget()->property(spokenTextProperty); spoken.isValid())
            return spoken.toString();
        if (const auto* label = qobject_cast<const QLabel*>(widget()))
            return label->text();
        return QAccessibleWidget::text(kind);
    }
};

// Qt's AT-SPI bridge has no announcement; a notification that starts showing is what Orca
// speaks. One already shown starts showing again.
void startShowing(QWidget* notification) {
    const bool shown = notification->isVisible();
    notification->show();
    if (shown) {
        QAccessibleEvent event(notification, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&event);
    }
}

QAccessibleInterface* notificationOf(const QString&, QObject* object) {
    if (object && object->isWidgetType() && object->property(kNotification).toBool())
        return new NotificationAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

// Waits for a reader to have read lines. A reader asks a line for its role, name and description
// one after the other: a line counts as read once it was asked and then left alone for a moment.
class ReadingWait : public QObject {
  public:
    ReadingWait(QList<QPointer<QWidget>> lines, std::function<void()> then,
                std::chrono::milliseconds patience)
        : QObject(qApp), lines_(std::move(lines)), then_(std::move(then)),
          end_(now() + patience.count()) {
        // Anything asked while the lines were told came from Qt itself.
        for (QWidget* line : lines_)
            line->setProperty(kLastRead, QVariant());
        timer_.setInterval(100);
        connect(&timer_, &QTimer::timeout, this, &ReadingWait::check);
        timer_.start();
    }

  private:
    static constexpr qint64 quiet = 700;

    void check() {
        const qint64 time = now();
        const bool read = std::all_of(lines_.begin(), lines_.end(), [time](QWidget* line) {
            const QVariant last = line ? line->property(kLastRead) : QVariant(time - quiet);
            return last.isValid() && time - last.toLongLong() >= quiet;
        });
        if (!read && time < end_)
            return;
        timer_.stop();
        then_();
        deleteLater();
    }

    QList<QPointer<QWidget>> lines_;
    std::function<void()> then_;
    qint64 end_;
    QTimer timer_;
};

} // namespace

void announce(QWidget* line) {
    QAccessible::installFactory(notificationOf);
    if (!line->property(kNotification).toBool()) {
        line->setProperty(kNotification, true);
        // An interface made before the line was marked keeps its old role: it is made anew.
        if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(line);
            made && made->role() != QAccessible::Notification) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
        }
    }
    startShowing(line);
}

void afterRead(const QList<QWidget*>& lines, std::function<void()> then,
               std::chrono::milliseconds patience) {
    QList<QPointer<QWidget>> announced;
    for (QWidget* line : lines) {
        if (line->property(kNotification).toBool() && line->isVisible())
            announced << line;
    }
    if (announced.isEmpty() || !QAccessible::isActive()) {
        then();
        return;
    }
    new ReadingWait(std::move(announced), std::move(then), patience);
}

ScreenAnnouncement::ScreenAnnouncement(QWidget* window) : QWidget(window) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    resize(0, 0);
    hide();
    window->installEventFilter(this);
    QAccessible::installActivationObserver(this);
}

ScreenAnnouncement::~ScreenAnnouncement() {
    QAccessible::removeActivationObserver(this);
}

void ScreenAnnouncement::setScreen(const QString& name, const QString& place,
                                   const QString& content) {
    name_ = name;
    place_ = place;
    content_ = content;
    description_ = whole(true);
    // A line that waited belongs to the screen it was on.
    lines_.clear();
}

bool ScreenAnnouncement::heardNow() const {
    return QAccessible::isActive() && window()->isActiveWindow();
}

void ScreenAnnouncement::say() {
    waiting_ = true;
    if (heardNow())
        sayWaiting(true);
}

void ScreenAnnouncement::tell(QWidget* line) {
    if (heardNow()) {
        startShowing(line);
        return;
    }
    lines_ << line;
}

QString ScreenAnnouncement::whole(bool withPlace) const {
    const QStringList lines = withPlace ? QStringList{place_, content_} : QStringList{content_};
    return lines.filter(QRegularExpression(QStringLiteral("."))).join(u'\n');
}

void ScreenAnnouncement::sayWaiting(bool withPlace) {
    if (waiting_) {
        description_ = whole(withPlace);
        startShowing(this);
    }
    waiting_ = false;
    const QList<QPointer<QWidget>> lines = std::exchange(lines_, {});
    for (QWidget* line : lines) {
        if (line && line->isVisible())
            startShowing(line);
    }
}

bool ScreenAnnouncement::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::WindowActivate && heardNow())
        sayWaiting(false);
    return QWidget::eventFilter(watched, event);
}

// A reader that starts listening after the window came forward hears the screen and the control
// with the focus, which Qt told no one.
void ScreenAnnouncement::accessibilityActiveChanged(bool active) {
    if (!active || !window()->isActiveWindow() || (!waiting_ && lines_.isEmpty()))
        return;
    QTimer::singleShot(0, this, [this] {
        if (!heardNow())
            return;
        sayWaiting(true);
        if (QWidget* focused = QApplication::focusWidget();
            focused && window()->isAncestorOf(focused)) {
            QAccessibleEvent event(focused, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        }
    });
}

} // namespace kalderis
