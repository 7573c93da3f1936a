#include "desktop/announcement.h"

#include "desktop/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

namespace kalderis {
namespace {

// Set on a line once it is announced: from then on it is a notification to assistive technology.
constexpr const char* kNotification = "kalderisNotification";

// A line as a notification, named by the text it shows.
class NotificationAccessible : public QAccessibleWidget {
  public:
    explicit NotificationAccessible(QWidget* line)
        : QAccessibleWidget(line, QAccessible::Notification) {}

    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name || !widget()->accessibleName().isEmpty())
            return QAccessibleWidget::text(kind);
        // A surface label shows its text with break opportunities; it says the text as given.
        if (const auto* line = qobject_cast<const SurfaceLabel*>(widget()))
            return line->fullText();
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

ScreenAnnouncement::ScreenAnnouncement(QWidget* window) : QWidget(window) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    resize(0, 0);
    hide();
}

void ScreenAnnouncement::setScreen(const QString& heading, const QString& description) {
    heading_ = heading;
    description_ = description;
}

void ScreenAnnouncement::say() {
    startShowing(this);
}

} // namespace kalderis
