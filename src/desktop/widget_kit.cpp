/*
 * Turns the description of a screen element into a live Qt widget and wires its use to the
 * application's send function. place() picks the builder by the element's kind, names the result
 * by its key and shows it, while refill() keeps a radio group's widget and swaps the buttons
 * inside it. Builders copy the actions they need into their click handlers, so the element need
 * not outlive the call. The choice builders also mark each radio button or segment, so that both
 * kinds can be looked up alike.
 */
#include "desktop/widget_kit.h"

#include "desktop/kit_widgets.h"
#include "desktop/segmented_control.h"
#include "desktop/style_model.h"
#include "desktop/surface.h"
#include "drawing/announcement.h"
#include "drawing/palette.h"
#include "drawing/printer_picture.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>

#include <cmath>

namespace kalderis {

namespace {

// Rounds each value on its own, halves away from zero: x 10.5 becomes 11. A right edge can
// therefore differ by a point from the rounded sum, as x 10.4 and width 20.4 end at 30, not 31.
QRect toRect(const Frame& frame) {
    return QRect(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
                 static_cast<int>(std::lround(frame.width)),
                 static_cast<int>(std::lround(frame.height)));
}

QString toText(const std::string& text) {
    return QString::fromStdString(text);
}

// A label made inside its parent from the start: a label moved into the surface afterwards would
// have its palette and font resolved twice.
QWidget* add(const Element& element, QWidget* surface) {
    auto* view = new SurfaceLabel(
        toText(element.text), element.role, toRect(element.frame),
        palette::systemFont(element.size, palette::toWeight(element.weight)), surface);
    QPalette colors = view->palette();
    colors.setColor(QPalette::WindowText, palette::toColor(element.colour));
    view->setPalette(colors);
    if (element.role == Role::step)
        view->setProperty(currentStepProperty, element.current);
    return view;
}

QWidget* button(const Element& element, QWidget* surface, const Send& send) {
    // The button keeps a bare pointer to a model that lives as long as the surface's window, so
    // the surface must already be in the window it stays in.
    auto* view = new ModelStyled<QPushButton>(styleModel(surface, buttonStyle(element.primary)),
                                              toText(element.text), surface);
    view->setGeometry(toRect(element.frame));
    view->setFont(palette::systemFont(element.size));
    view->setProperty(primaryProperty, element.primary);
    // A button element must carry an action, since it is dereferenced here.
    QObject::connect(view, &QPushButton::clicked, view,
                     [send, action = *element.action] { send(action); });
    if (element.primary) {
        // Return presses the screen's primary button wherever the focus is in the window.
        auto* shortcut = new QShortcut(view);
        // Qt tells the main Return key and the keypad's Enter apart, so both are listed. The
        // shortcut is a child of the button and goes with it.
        shortcut->setKeys({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
        shortcut->setContext(Qt::WindowShortcut);
        // Going through click() sends the action by the same handler as the mouse, and does
        // nothing while the button is disabled.
        QObject::connect(shortcut, &QShortcut::activated, view, &QPushButton::click);
    }
    return view;
}

// A choice sends the action of its index; the widgets are made one per action.
void sendChoice(const Send& send, const std::vector<Action>& actions, int index) {
    // An index without an action is dropped: with three actions, -1 and 3 send nothing.
    if (index >= 0 && static_cast<std::size_t>(index) < actions.size())
        send(actions[static_cast<std::size_t>(index)]);
}

// Names a choice's widget by its group and index, so that the focus finds the chosen one again on
// the next screen.
void markChoice(QWidget* choice, const std::string& group, std::size_t index, bool chosen) {
    choice->setObjectName(toText(group + "." + std::to_string(index)));
    choice->setProperty(groupProperty, toText(group));
    choice->setProperty(chosenProperty, chosen);
}

// The radio buttons lie one under the other in a group of the element's frame, each 28 points
// high and as wide as the group.
QWidget* radios(const Element& element, QWidget* group, const Send& send) {
    group->setGeometry(toRect(element.frame));
    group->setAccessibleName(toText(element.accessibleName));
    const int count = static_cast<int>(element.choices.size());
    // One callback serves both the radio button itself and its clicked signal; it owns a copy of
    // the actions.
    const Choose choose = [send, actions = element.choiceActions](int index) {
        sendChoice(send, actions, index);
    };
    for (int i = 0; i < count; ++i) {
        auto* radio = new ChoiceRadio(toText(element.choices[static_cast<std::size_t>(i)]), i,
                                      count, choose, group);
        // A selected value outside the choices leaves no button checked and no stop for the Tab
        // key.
        const bool chosen = i == element.selected;
        markChoice(radio, element.key, static_cast<std::size_t>(i), chosen);
        radio->setProperty(tagProperty, QVariant::fromValue<qint64>(i));
        radio->setChecked(chosen);
        // The chosen radio is the group's one stop for the Tab key.
        radio->setFocusPolicy(chosen ? Qt::StrongFocus : Qt::ClickFocus);
        // A step of 39 leaves 11 points between buttons: the third runs from 78 to 106, so three
        // need a group 106 points high.
        radio->setGeometry(0, 39 * i, group->width(), 28);
        radio->setFont(palette::systemFont(element.size));
        QObject::connect(radio, &QRadioButton::clicked, radio, [choose, i] { choose(i); });
    }
    return group;
}

QWidget* segmentedControl(const Element& element, QWidget* surface, const Send& send) {
    QStringList titles;
    for (const std::string& title : element.choices)
        titles << toText(title);
    auto* selector = new SegmentedControl(
        titles,
        [send, actions = element.choiceActions](int index) { sendChoice(send, actions, index); },
        surface);
    selector->setGeometry(toRect(element.frame));
    selector->setSelectedSegment(element.selected);
    for (int i = 0; i < selector->segmentCount(); ++i)
        markChoice(selector->segment(i), element.key, static_cast<std::size_t>(i),
                   i == element.selected);
    return selector;
}

QWidget* illustration(const Element& element, QWidget* surface) {
    auto* picture = new PrinterPicture(palette::toColor(element.colour), surface);
    picture->setGeometry(toRect(element.frame));
    picture->setAccessibleName(toText(element.accessibleName));
    return picture;
}

QWidget* progress(const Element& element, QWidget* surface) {
    auto* bar = new QProgressBar(surface);
    bar->setGeometry(toRect(element.frame));
    // An empty range makes Qt show a busy bar instead of a share done.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setAccessibleName(toText(element.accessibleName));
    return bar;
}

QWidget* make(const Element& element, QWidget* surface, const Send& send) {
    // place() uses the result at once, so each kind needs a case that returns a widget.
    switch (element.kind) {
    case ElementKind::label:
        return add(element, surface);
    case ElementKind::button:
        return button(element, surface, send);
    case ElementKind::radioGroup:
        return radios(element, new RadioGroup(surface), send);
    case ElementKind::segmentedControl:
        return segmentedControl(element, surface, send);
    case ElementKind::picture:
        return illustration(element, surface);
    case ElementKind::progress:
        return progress(element, surface);
    }
    return nullptr;
}

} // namespace

QWidget* place(const Element& element, QWidget* surface, const Send& send) {
    QWidget* view = make(element, surface, send);
    // For a radio group this is the bare key, while its buttons carry the key with an index:
    // "size" would name the group and "size.2" its third button.
    view->setObjectName(toText(element.key));
    // A status or error line is read out the moment it appears, not only shown.
    if (element.role == Role::notification)
        announce(view);
    else
        view->show();
    return view;
}

QWidget* refill(QWidget* group, const Element& element, const Send& send) {
    // Retiring hides and marks a button but leaves it a child for now, so this list stays valid,
    // and a button retired earlier in the same turn of the event loop is skipped.
    for (QWidget* radio : group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!Surface::retired(radio))
            Surface::retire(radio);
    }
    radios(element, group, send);
    // New children of a parent already visible stay hidden until shown. The retired buttons are
    // still among the children and may bear the same names as the new ones; showing them would
    // bring them back.
    for (QWidget* radio : group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!Surface::retired(radio))
            radio->show();
    }
    return group;
}

// The text doubles as the key of the style model, so the same flag must give the same string each
// time. For the pressed primary button darker(120) divides the colour's brightness by 1.2, so 240
// becomes 200.
QString buttonStyle(bool primary) {
    if (primary)
        return QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %1;"
                              " border-radius: 6px; padding: 0 12px; }"
                              "QPushButton:pressed { background: %2; }")
            .arg(palette::red().name(), palette::red().darker(120).name());
    return QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid "
                          "rgba(0,0,0,60); border-radius: 6px; padding: 0 12px; }"
                          "QPushButton:pressed { background: #e6e6e6; }")
        .arg(palette::ink().name());
}

} // namespace kalderis
