#pragma once

#include <QLabel>
#include <QPushButton>

namespace kalderis {

// The label that the widget kit places on the surface.
class SurfaceLabel : public QLabel {
    Q_OBJECT

  public:
    using QLabel::QLabel;
};

// One segment of the tab selector.
class TabSegment : public QPushButton {
    Q_OBJECT

  public:
    using QPushButton::QPushButton;
};

// Marks a step label as the current step or not, so that a screen reader tells which step is
// selected.
inline constexpr const char* currentStepProperty = "currentStep";

// Makes the screens' own accessible descriptions known to Qt; safe to call more than once.
void installAccessibleInterfaces();

// Makes a label an alert that a screen reader reads out as soon as it appears.
void announce(QLabel* label);

} // namespace kalderis
