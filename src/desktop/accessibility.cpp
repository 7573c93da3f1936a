#include "desktop/accessibility.h"

#include "desktop/kit_widgets.h"
#include "desktop/segmented_control.h"
#include "drawing/announcement.h"
#include "drawing/focus_ring.h"
#include "drawing/printer_picture.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>

#include <algorithm>
#include <mutex>
#include <vector>

namespace kalderis {

namespace {

// A label on the surface: a heading, a notification, a label of the step strip (selected when it
// names the current step) or static text. The step mark is read when asked.
class SurfaceLabelAccessible : public QAccessibleWidget {
  public:
    explicit SurfaceLabelAccessible(SurfaceLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText) {}

    QAccessible::Role role() const override {
        switch (label()->role()) {
        case Role::heading:
            return QAccessible::Heading;
        case Role::notification:
            return QAccessible::Notification;
        default:
            return QAccessible::StaticText;
        }
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return label()->fullText();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        QVariant current = widget()->property(currentStepProperty);
        state.selectable = current.isValid();
        state.selected = current.toBool();
        return state;
    }

  private:
    SurfaceLabel* label() const { return static_cast<SurfaceLabel*>(widget()); }
};

// A segment of the tab selector: a page tab, selected when it shows the current tab.
class TabSegmentAccessible : public QAccessibleWidget {
  public:
    explicit TabSegmentAccessible(QAbstractButton* segment)
        : QAccessibleWidget(segment, QAccessible::PageTab) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return button()->text();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = button()->isChecked();
        return state;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction())
            button()->click();
    }

  private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// Where the events go on: a handler installed before, or Qt's bridge to the platform. Qt keeps
// one chain of handlers, plain functions, for the whole process.
QAccessible::UpdateHandler nextHandler = nullptr;

void tellScreenReader(QAccessibleEvent* event);

void passOn(QAccessibleEvent* event) {
    if (nextHandler) {
        nextHandler(event);
        return;
    }
    // Without a handler Qt hands the event to its bridge to the platform.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(tellScreenReader);
}

void tellScreenReader(QAccessibleEvent* event) {
    QObject* object = event->object();
    QWidget* widget = object && object->isWidgetType() ? static_cast<QWidget*>(object) : nullptr;
    if (widget && widget->property(unspokenProperty).toBool())
        return;
    if (widget && RebuildNarration::holds(widget, event->type()))
        return;
    passOn(event);
}

void tell(QWidget* widget, QAccessible::Event type) {
    QAccessibleEvent event(widget, type);
    QAccessible::updateAccessibility(&event);
}

// The announcement of a new step or tab: a notification named by the heading, described by the
// step or tab.
class ScreenAnnouncementAccessible : public QAccessibleWidget {
  public:
    explicit ScreenAnnouncementAccessible(ScreenAnnouncement* announcement)
        : QAccessibleWidget(announcement, QAccessible::Notification) {}

    QString text(QAccessible::Text kind) const override {
        const auto* announcement = static_cast<const ScreenAnnouncement*>(widget());
        switch (kind) {
        case QAccessible::Name:
            return announcement->name();
        case QAccessible::Description:
            return announcement->description();
        default:
            return QAccessibleWidget::text(kind);
        }
    }
};

// The application is named for what the user knows it as, the product, not for its identifier.
class ProductApplicationAccessible : public QAccessibleApplication {
  public:
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return QGuiApplication::applicationDisplayName();
        return QAccessibleApplication::text(kind);
    }
};

// Asked with the most derived class name first, so these classes get their own descriptions
// before Qt's for labels, buttons and plain widgets.
QAccessibleInterface* screensFactory(const QString& className, QObject* object) {
    auto isClass = [&className](const QMetaObject& meta) {
        return className == QLatin1String(meta.className());
    };
    if (isClass(SurfaceLabel::staticMetaObject))
        return new SurfaceLabelAccessible(static_cast<SurfaceLabel*>(object));
    if (isClass(TabSegment::staticMetaObject))
        return new TabSegmentAccessible(static_cast<TabSegment*>(object));
    if (isClass(SegmentedControl::staticMetaObject))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::PageTabList);
    if (isClass(RadioGroup::staticMetaObject))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    if (isClass(ScreenAnnouncement::staticMetaObject))
        return new ScreenAnnouncementAccessible(static_cast<ScreenAnnouncement*>(object));
    if (isClass(PrinterPicture::staticMetaObject))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    if (object == qApp && className == QLatin1String("QApplication"))
        return new ProductApplicationAccessible;
    return nullptr;
}

// Qt's window of a widget, told by the window system that the focus went elsewhere, tells
// assistive technology of the frame's activation while the application still counts the frame
// active, and does nothing else with that event; the deactivation comes after it. A reader would
// hear the window that lost the focus activated, e.g. when the package installer's dialog opens.
class StaleActivationFilter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        return event->type() == QEvent::FocusOut && watched->inherits("QWidgetWindow");
    }
};

} // namespace

void installAccessibleInterfaces() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        QAccessible::installFactory(screensFactory);
        qApp->installEventFilter(new StaleActivationFilter(qApp));
        nextHandler = QAccessible::installUpdateHandler(tellScreenReader);
    });
}

RebuildNarration::RebuildNarration(QWidget* surface, const QList<QWidget*>& before, QString screen)
    : surface_(surface), active_(QAccessible::isActive()), screenBefore_(std::move(screen)) {
    if (!active_)
        return;
    before_ = {before.begin(), before.end()};
    spokenBefore_ = spokenScreen(before_);
    if (QWidget* focused = QApplication::focusWidget(); focused && surface->isAncestorOf(focused))
        focusedBefore_ = focused->objectName();
    holding_ = this;
}

bool RebuildNarration::holds(QWidget* widget, QAccessible::Event type) {
    if (!holding_ || (widget != holding_->surface_ && !holding_->surface_->isAncestorOf(widget)))
        return false;
    if (type == QAccessible::Focus)
        holding_->heldFocus_ = widget;
    return true;
}

void RebuildNarration::rebuilt(const QList<QWidget*>& after, Arrival arrival) {
    after_ = {after.begin(), after.end()};
    arrival_ = std::move(arrival);
}

RebuildNarration::~RebuildNarration() {
    if (holding_ == this)
        holding_ = nullptr;
}

bool RebuildNarration::Spoken::soundsLike(const Spoken& other) const {
    return role == other.role && name == other.name && description == other.description &&
           checked == other.checked && selected == other.selected;
}

RebuildNarration::Screen
RebuildNarration::spokenScreen(const QList<QPointer<QWidget>>& widgets) const {
    Screen screen;
    for (QWidget* widget : widgets) {
        QAccessibleInterface* interface =
            widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
        if (!interface || widget->objectName().isEmpty())
            continue;
        const QAccessible::State state = interface->state();
        QWidget* parent = widget->parentWidget();
        screen[widget->objectName()] = {
            .widget = widget,
            .container = parent && parent != surface_ ? parent->objectName() : QString(),
            .role = interface->role(),
            .name = interface->text(QAccessible::Name),
            .description = interface->text(QAccessible::Description),
            .checked = bool(state.checked),
            .selected = bool(state.selected)};
    }
    return screen;
}

void RebuildNarration::finish(ScreenAnnouncement* announcement) {
    const auto words = [](const std::string& text) { return QString::fromStdString(text); };
    const bool newScreen = words(arrival_.place) != screenBefore_;
    const auto announceScreen = [&](const QString& name, const QString& place) {
        if (newScreen) {
            announcement->setScreen(name, place, words(arrival_.content));
            announcement->say();
        }
    };
    // Without a reader, or before the window shows, the screen waits to be told.
    if (!active_ || !surface_->isVisible()) {
        if (holding_ == this)
            holding_ = nullptr;
        announceScreen(words(arrival_.heading), words(arrival_.place));
        return;
    }
    const QPointer<QWidget> focus = heldFocus_;
    holding_ = nullptr;
    const Screen now = spokenScreen(after_);
    // A widget that comes or goes with the element it lies in is told of with that element.
    const auto stays = [](const Screen& screen, const QString& container) {
        return container.isEmpty() || screen.contains(container);
    };
    for (QWidget* widget : before_) {
        const auto was = widget ? spokenBefore_.find(widget->objectName()) : spokenBefore_.end();
        if (was != spokenBefore_.end() && was->second.widget == widget &&
            !now.contains(was->first) && stays(now, was->second.container))
            tell(widget, QAccessible::ObjectHide);
    }
    std::vector<QWidget*> appeared;
    for (QWidget* widget : after_) {
        const auto is = widget ? now.find(widget->objectName()) : now.end();
        if (is == now.end())
            continue;
        const auto was = spokenBefore_.find(is->first);
        if (was == spokenBefore_.end()) {
            if (stays(spokenBefore_, is->second.container))
                appeared.push_back(widget);
            continue;
        }
        const Spoken& before = was->second;
        const Spoken& spoken = is->second;
        // A notification with new words starts showing again, which is what a reader speaks.
        if (spoken.role != before.role ||
            (spoken.role == QAccessible::Notification && spoken.name != before.name)) {
            appeared.push_back(widget);
            continue;
        }
        if (spoken.name != before.name)
            tell(widget, QAccessible::NameChanged);
        if (spoken.description != before.description)
            tell(widget, QAccessible::DescriptionChanged);
        if (spoken.checked != before.checked) {
            QAccessible::State changed;
            changed.checked = true;
            QAccessibleStateChangeEvent event(widget, changed);
            QAccessible::updateAccessibility(&event);
        }
        if (spoken.selected != before.selected)
            tell(widget,
                 spoken.selected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
    }
    // The same control, sounding the same, on the same screen is not read out again.
    bool tellFocus = false;
    if (focus && focus == QApplication::focusWidget()) {
        const auto is = now.find(focus->objectName());
        const auto was = spokenBefore_.find(focusedBefore_);
        const bool same = is != now.end() && was != spokenBefore_.end() &&
                          is->first == was->first && is->second.soundsLike(was->second);
        tellFocus = newScreen || !same;
    }
    // A tab's segment with the focus says the tab's name: the tab's place and content follow it.
    const auto focused = focus ? now.find(focus->objectName()) : now.end();
    if (tellFocus && newScreen && focused != now.end() &&
        focused->second.name == words(arrival_.heading)) {
        tell(focus, QAccessible::Focus);
        tellFocus = false;
        announceScreen(words(arrival_.placeAlone), {});
    } else {
        announceScreen(words(arrival_.heading), words(arrival_.place));
    }
    for (QWidget* widget : appeared) {
        if (now.at(widget->objectName()).role == QAccessible::Notification)
            announcement->tell(widget);
        else
            tell(widget, QAccessible::ObjectShow);
    }
    if (tellFocus)
        tell(focus, QAccessible::Focus);
}

} // namespace kalderis
