#include "desktop/surface.h"

#include "desktop/accessibility.h"
#include "desktop/kit_widgets.h"
#include "drawing/focus_ring.h"
#include "drawing/palette.h"

#include <QPainter>

namespace kalderis {

namespace {

// Marks an element that is removed from the surface and waits to be deleted.
constexpr const char* removedProperty = "removedElement";

} // namespace

Surface::Surface(QWidget* parent) : QWidget(parent) {
    installAccessibleInterfaces();
    setFixedSize(width, height);
    setAutoFillBackground(false);
}

QList<QWidget*> Surface::elements() const {
    QList<QWidget*> elements = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    elements.removeIf(
        [](QWidget* element) { return retired(element) || qobject_cast<FocusRing*>(element); });
    return elements;
}

void Surface::removeElements(const QList<QWidget*>& removed) {
    // A removed element stays a hidden child until it is deleted: taking it out of the surface
    // would make Qt work out its style and font again just before it goes.
    for (QWidget* element : removed)
        retire(element);
}

void Surface::retire(QWidget* widget) {
    widget->hide();
    widget->setProperty(removedProperty, true);
    widget->deleteLater();
}

bool Surface::retired(const QWidget* widget) {
    return widget->property(removedProperty).toBool();
}

void Surface::paintEvent(QPaintEvent*) {
    // The whole background is painted on every call, whatever part needs repainting.
    QPainter painter(this);
    const int w = rect().width();
    painter.fillRect(rect(), palette::white());
    painter.fillRect(QRect(0, 79, w, 42), palette::bandGrey());
    painter.fillRect(QRect(0, 442, w, 68), palette::bandGrey());
    // Each rule is one point high and centred on the band edge that it marks. With one pixel to a
    // point that would smear it over two rows: there it takes the row below the edge.
    const qreal above = devicePixelRatioF() > 1 ? 0.5 : 0;
    for (int y : rules)
        painter.fillRect(QRectF(0, y - above, w, 1), palette::ruleGrey());
}

} // namespace kalderis
