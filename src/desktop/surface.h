#pragma once

#include <QWidget>

namespace kalderis {

// The window's whole content, 780 × 510 points with the origin at the top-left corner. It paints
// only the fixed background of every screen: white, the grey step band and footer, three rules.
class Surface : public QWidget {
    Q_OBJECT

  public:
    static constexpr int width = 780;
    static constexpr int height = 510;
    static constexpr int rules[] = {79, 121, 442};

    explicit Surface(QWidget* parent = nullptr);

    // The elements on the surface, bottom first.
    QList<QWidget*> elements() const;
    // Detaches the elements given; each is deleted once control returns to the event loop, so an
    // element may remove itself from inside its own signal.
    void removeElements(const QList<QWidget*>& removed);
    // Hides a widget that is replaced, and deletes it once control returns to the event loop.
    static void retire(QWidget* widget);
    static bool retired(const QWidget* widget);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kalderis
