#pragma once

#include "screens/element.h"
#include "screens/screens.h"

#include <QAccessible>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include <functional>
#include <map>

namespace kalderis {

// The label that the widget kit places on the surface. It wraps within its width at word
// boundaries, and anywhere inside a word wider than the label, so that no character is clipped.
class SurfaceLabel : public QLabel {
    Q_OBJECT

  public:
    SurfaceLabel(const QString& text, Role role, const QRect& frame, const QFont& font,
                 QWidget* parent);

    // The text as given, without the break opportunities added for wrapping.
    const QString& fullText() const { return fullText_; }
    Role role() const { return role_; }

  private:
    void showBeginningOf(const QString& whole, int width, int room);

    QString fullText_;
    Role role_;
};

// Hands a choice's index to its action: the arrow keys move the choice, not only the focus.
using Choose = std::function<void(int index)>;

// One segment of the tab selector. Only the selected segment takes the Tab key; the arrow keys
// choose the segment before or after it.
class TabSegment : public QPushButton {
    Q_OBJECT

  public:
    TabSegment(const QString& text, int index, int count, Choose choose, QWidget* parent);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    // A click only reports the index: the segment shown selected follows the state, so it never
    // turns itself on or off on the way.
    void nextCheckState() override {}

  private:
    int index_;
    int count_;
    Choose choose_;
};

// One connection choice. Its whole frame takes the click; only the chosen one takes the Tab key,
// and the arrow keys choose the one before or after it.
class ChoiceRadio : public QRadioButton {
    Q_OBJECT

  public:
    ChoiceRadio(const QString& text, int index, int count, Choose choose, QWidget* parent);

  protected:
    bool hitButton(const QPoint& position) const override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    int index_;
    int count_;
    Choose choose_;
};

// The radio buttons of one choice, named for a screen reader.
class RadioGroup : public QWidget {
    Q_OBJECT

  public:
    using QWidget::QWidget;
};

// Marks a step label as the current step or not, so that a screen reader tells which step is
// selected.
inline constexpr const char* currentStepProperty = "currentStep";

// Set on a widget that a screen reader is never told of, such as the focus ring: it draws what
// the focus already says.
inline constexpr const char* unspokenProperty = "unspoken";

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
};

} // namespace kalderis
