#pragma once

#include "screens/element.h"
#include "screens/screens.h"

#include <QAccessible>
#include <QPointer>

#include <map>

namespace kalderis {

// Makes the screens' own accessible descriptions known to Qt, keeps a window that loses the focus
// from being told activated, and puts the screen reader's events through the narration of rebuilds
// below; safe to call more than once.
void installAccessibleInterfaces();

class ScreenAnnouncement;

// What a screen reader is told of the rebuilds of the surface for one action. A rebuild replaces
// every widget, most of them by identical ones, and an action may rebuild more than once (when an
// answer comes at once): while the narration lives, the events of the surface's widgets are held
// back, and finish() tells only what differs, by key, between the widgets before the first rebuild
// and after the last; a new step or tab; then the focus when it went to another control or the
// screen changed.
class RebuildNarration {
  public:
    // `before`: the surface's widgets as the first rebuild starts; `screen`: the step or tab they
    // show, as the window describes it.
    RebuildNarration(QWidget* surface, const QList<QWidget*>& before, QString screen);
    ~RebuildNarration();
    RebuildNarration(const RebuildNarration&) = delete;
    RebuildNarration& operator=(const RebuildNarration&) = delete;

    // After each rebuild: the widgets it placed, and what a reader is told of their screen.
    void rebuilt(const QList<QWidget*>& after, Arrival arrival);
    // Whether the events of `widget` are held back now; the focus is kept for the end.
    static bool holds(QWidget* widget, QAccessible::Event type);
    // Tells what changed. A new step or tab, the first screen too, is said by `announcement` with
    // what it shows, after the silent changes and before what appeared and the focus; after the
    // focus when the focus already says the tab's name.
    void finish(ScreenAnnouncement* announcement);

  private:
    // What a screen reader knows of one widget.
    struct Spoken {
        QPointer<QWidget> widget;
        // The key of the element the widget lies in; empty for an element itself.
        QString container;
        QAccessible::Role role = QAccessible::NoRole;
        QString name;
        QString description;
        bool checked = false;
        bool selected = false;

        bool soundsLike(const Spoken& other) const;
    };
    using Screen = std::map<QString, Spoken>;

    // The named widgets among `widgets` as a screen reader knows them, by key.
    Screen spokenScreen(const QList<QPointer<QWidget>>& widgets) const;

    QWidget* surface_;
    bool active_;
    // In the order on the surface; the widgets of a rebuild replaced by the next one of the same
    // action are deleted once the event loop runs again, which may come first.
    QList<QPointer<QWidget>> before_;
    Screen spokenBefore_;
    QString focusedBefore_;
    QString screenBefore_;
    QList<QPointer<QWidget>> after_;
    Arrival arrival_;
    QPointer<QWidget> heldFocus_;
    // The narration under way, owned by the window's delegate: Qt's handler of accessibility
    // events is a plain function, which finds it here.
    static inline RebuildNarration* holding_ = nullptr;
};

} // namespace kalderis
