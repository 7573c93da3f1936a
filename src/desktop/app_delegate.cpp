#include "desktop/app_delegate.h"

#include "core/update.h"
#include "desktop/kit_widgets.h"
#include "desktop/surface.h"
#include "desktop/widget_kit.h"
#include "drawing/announcement.h"
#include "drawing/focus_ring.h"
#include "screens/screens.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <algorithm>

namespace kalderis {

namespace {

// The widgets of a screen's elements, each element followed by the widgets inside it.
QList<QWidget*> widgetsOf(const QList<QWidget*>& elements) {
    QList<QWidget*> widgets;
    for (QWidget* element : elements) {
        widgets << element;
        for (QWidget* inside : element->findChildren<QWidget*>()) {
            if (!Surface::retired(inside))
                widgets << inside;
        }
    }
    return widgets;
}

// The controls that take the Tab key, in reading order: top to bottom, then left to right. They
// are chained in that order.
QList<QWidget*> orderForKeyboard(QWidget* surface, const QList<QWidget*>& widgets) {
    QList<QWidget*> controls;
    for (QWidget* widget : widgets) {
        if (widget->focusPolicy() & Qt::TabFocus)
            controls << widget;
    }
    auto place = [surface](QWidget* control) {
        const QPoint at = control->mapTo(surface, QPoint(0, 0));
        return std::pair(at.y(), at.x());
    };
    std::stable_sort(controls.begin(), controls.end(),
                     [&place](QWidget* a, QWidget* b) { return place(a) < place(b); });
    for (qsizetype i = 1; i < controls.size(); ++i)
        QWidget::setTabOrder(controls[i - 1], controls[i]);
    return controls;
}

// Where the focus goes on a new screen: to the chosen member of the group that had it, to the
// control with the key that had it, to the primary button, or to the first control.
QWidget* focusTarget(const QList<QWidget*>& widgets, const QList<QWidget*>& controls,
                     const QString& key, const QString& group) {
    auto find = [&widgets](auto matches) -> QWidget* {
        auto found = std::find_if(widgets.begin(), widgets.end(), matches);
        return found != widgets.end() ? *found : nullptr;
    };
    if (!group.isEmpty()) {
        if (QWidget* chosen = find([&group](QWidget* w) {
                return w->property(groupProperty).toString() == group &&
                       w->property(chosenProperty).toBool();
            }))
            return chosen;
    }
    if (!key.isEmpty()) {
        if (QWidget* same = find([&key](QWidget* w) {
                return w->objectName() == key && (w->focusPolicy() & Qt::TabFocus);
            }))
            return same;
    }
    if (QWidget* primary = find([](QWidget* w) { return w->property(primaryProperty).toBool(); }))
        return primary;
    return controls.isEmpty() ? nullptr : controls.front();
}

// What the screens draw from: the state without its open questions.
AppState drawn(AppState state) {
    state.questions = {};
    return state;
}

} // namespace

AppDelegate::AppDelegate(Identity identity, System& system, Desktop& desktop,
                         Preferences& preferences, std::vector<std::string> arguments)
    : state_{.identity = identity},
      runner_(
          std::move(identity), system, desktop, preferences,
          [this](Action answer) { dispatch(std::move(answer)); },
          [this](std::function<void()> then) { afterSpeech(std::move(then)); }),
      self_(std::make_shared<AppDelegate*>(this)), system_(system), desktop_(desktop),
      arguments_(std::move(arguments)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::next() {
    dispatch(action::Next{});
}
void AppDelegate::previous() {
    dispatch(action::Previous{});
}
void AppDelegate::selectConnection(Connection connection) {
    dispatch(action::SelectConnection{connection});
}
void AppDelegate::selectTab(Tab tab) {
    dispatch(action::SelectTab{tab});
}
void AppDelegate::save() {
    dispatch(action::Save{});
}
void AppDelegate::close() {
    dispatch(action::Close{});
}
void AppDelegate::about() {
    dispatch(action::About{});
}
void AppDelegate::startPackage() {
    dispatch(action::StartPackage{});
}
void AppDelegate::openPackage() {
    dispatch(action::OpenPackage{});
}
void AppDelegate::checkInstalled() {
    dispatch(action::CheckInstalled{});
}
void AppDelegate::openInstalled() {
    dispatch(action::OpenInstalled{});
}
void AppDelegate::openSettings() {
    dispatch(action::OpenSettings{});
}
void AppDelegate::uninstall() {
    dispatch(action::Uninstall{});
}

void AppDelegate::dispatch(Action action) {
    pending_.push_back(std::move(action));
    if (dispatching_)
        return;
    dispatching_ = true;
    while (!pending_.empty()) {
        Update next = update(state_, pending_.front());
        pending_.pop_front();
        // The open questions are the loop's bookkeeping and never drawn: asking one rebuilds
        // nothing.
        const bool changed = drawn(next.state) != drawn(state_);
        state_ = std::move(next.state);
        if (changed && surface_)
            render();
        for (const Effect& effect : next.effects)
            runner_.run(effect);
    }
    dispatching_ = false;
    tellScreenReader();
}

void AppDelegate::show(AppState state) {
    state_ = std::move(state);
    render();
}

std::function<void(const Action&)> AppDelegate::sender() const {
    return [weak = std::weak_ptr<AppDelegate*>(self_)](const Action& action) {
        if (auto delegate = weak.lock())
            (*delegate)->dispatch(action);
    };
}

void AppDelegate::render() {
    const Identity& identity = state_.identity;
    const ScreenInput input{state_, identity,
                            identity.installerMode ? std::string() : state_.location.string()};
    // The whole surface changes: one repaint once it is rebuilt, not one for every element that is
    // hidden or shown on the way.
    surface_->setUpdatesEnabled(false);
    const QList<QWidget*> old = surface_->elements();
    // A screen reader hears what the new screen changes, not every widget replaced.
    if (!narration_)
        narration_.emplace(surface_, widgetsOf(old), window_->accessibleDescription());
    QWidget* focused = QApplication::focusWidget();
    const bool focusInside = focused && surface_->isAncestorOf(focused);
    const QString key = focusInside ? focused->objectName() : QString();
    const QString group = focusInside ? focused->property(groupProperty).toString() : QString();

    const Send send = sender();
    const std::vector<Element> elements = kalderis::render(input);
    QList<QWidget*> placed;
    QList<QWidget*> leaving = old;
    for (const Element& element : elements) {
        // A group whose key stays is the same object to a screen reader, which then does not
        // name the group again for each choice.
        const auto kept = std::find_if(leaving.begin(), leaving.end(), [&element](QWidget* w) {
            return element.kind == ElementKind::radioGroup &&
                   w->objectName() == QString::fromStdString(element.key) &&
                   qobject_cast<RadioGroup*>(w);
        });
        if (kept != leaving.end()) {
            placed << refill(*kept, element, send);
            leaving.erase(kept);
        } else {
            placed << place(element, surface_, send);
        }
    }
    const QList<QWidget*> widgets = widgetsOf(placed);
    const QList<QWidget*> controls = orderForKeyboard(surface_, widgets);
    // The focus moves to the new screen before the old one goes, so that no element on its way
    // out receives it.
    if (QWidget* target = focusTarget(widgets, controls, key, group))
        target->setFocus(Qt::OtherFocusReason);
    surface_->removeElements(leaving);
    const QString shown = QString::fromStdString(description(input));
    if (window_->accessibleDescription() != shown)
        window_->setAccessibleDescription(shown);
    narration_->rebuilt(widgets, arrival(input));
    ring_->follow();
    surface_->setUpdatesEnabled(true);
    // Within an action, the screen reader is told once the action and its answers are done.
    if (!dispatching_)
        tellScreenReader();
}

void AppDelegate::afterSpeech(std::function<void()> then) {
    // The lines are told once the action is done: they are looked for after it.
    QTimer::singleShot(0, window_.get(), [this, then = std::move(then)]() mutable {
        afterRead(surface_->elements(), std::move(then), std::chrono::seconds(5));
    });
}

void AppDelegate::tellScreenReader() {
    if (!narration_)
        return;
    narration_->finish(announcement_);
    narration_.reset();
}

} // namespace kalderis
