#pragma once

#include <QPointer>
#include <QWidget>

namespace kalderis {

// Set on a widget that a screen reader is never told of, such as the focus ring: it draws what
// the focus already says.
inline constexpr const char* unspokenProperty = "unspoken";
// Set on a control whose children share one ring around the whole of it, such as a row of
// segments.
inline constexpr const char* ringAroundProperty = "ringAround";

// The ring around the control that has the keyboard focus. It shows from the first key pressed
// (Tab, Return, Space, Escape, an arrow: whatever moves on or acts by keyboard) and hides at the
// next mouse press, so that pictures and mouse use look as they always have. It lies over the
// surface's elements, takes no clicks, and is nothing to a screen reader.
class FocusRing : public QWidget {
    Q_OBJECT

  public:
    // Blue, at least 3:1 against the white and the light grey it is drawn on.
    static constexpr QRgb colour = 0xff0b57d0;
    static constexpr int thickness = 2;
    // Between the control's edge and the ring.
    static constexpr int gap = 1;

    explicit FocusRing(QWidget* surface);

    // Places the ring around the focused control of the surface, or hides it.
    void follow();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    // The control the ring goes around: a segment's ring surrounds the whole selector.
    QWidget* target() const;

    QPointer<QWidget> surface_;
    bool keyboardMode_ = false;
};

} // namespace kalderis
