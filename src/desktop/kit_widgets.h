#pragma once

#include "screens/element.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <functional>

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

} // namespace kalderis
