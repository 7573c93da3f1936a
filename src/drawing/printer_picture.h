#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>

namespace kalderis {

// A line drawing of a printer in one tint colour, scaled proportionally to fit the widget and
// centred in it.
class PrinterPicture : public QWidget {
    Q_OBJECT

  public:
    explicit PrinterPicture(QColor tint, QWidget* parent = nullptr);

    // The drawing's own extent; it is scaled to fit, keeping this aspect ratio.
    static constexpr double designWidth = 64;
    static constexpr double designHeight = 58;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor tint_;
};

// The drawing as the application's icon: windows, the task bar and the window switcher show it.
QIcon printerIcon(const QColor& tint);

} // namespace kalderis
