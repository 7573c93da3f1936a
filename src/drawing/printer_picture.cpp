/*
 * Draws a printer in fixed design coordinates and lets the painter's transform fit it to the
 * widget. The parts are painted from back to front, with the white fill of the later ones covering
 * what lies behind. The icon is made by grabbing the same widget at several sizes.
 */
#include "drawing/printer_picture.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kalderis {

PrinterPicture::PrinterPicture(QColor tint, QWidget* parent) : QWidget(parent), tint_(tint) {}

void PrinterPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The tighter side decides: at 128 by 128 the factors are 2 and about 2.2, so the scale is 2
    // and the 116 high drawing starts 6 pixels down.
    const double scale = std::min(width() / designWidth, height() / designHeight);
    painter.translate((width() - designWidth * scale) / 2, (height() - designHeight * scale) / 2);
    painter.scale(scale, scale);

    QPen line(tint_, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(line);
    painter.setBrush(Qt::NoBrush);

    // The sheet waiting in the feeder, behind the body.
    painter.drawRoundedRect(QRectF(16, 2, 32, 18), 2.5, 2.5);

    // The body, open at the bottom where the printed sheet comes out.
    QPainterPath body;
    body.moveTo(14, 44);
    body.lineTo(8, 44);
    body.arcTo(QRectF(2, 18, 12, 12), 180, -90);
    body.lineTo(56, 18);
    // Angles count anticlockwise from three o'clock, so 90 with a sweep of -90 runs clockwise from
    // (56, 18) to (62, 24).
    body.arcTo(QRectF(50, 18, 12, 12), 90, -90);
    body.lineTo(62, 38);
    body.arcTo(QRectF(50, 32, 12, 12), 0, -90);
    body.lineTo(50, 44);
    painter.setBrush(Qt::white);
    painter.drawPath(body);

    // The printed sheet with its lines of text.
    painter.drawRoundedRect(QRectF(16, 34, 32, 22), 2.5, 2.5);
    painter.setPen(QPen(tint_, 2.4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(22, 42), QPointF(42, 42));
    painter.drawLine(QPointF(22, 48), QPointF(36, 48));

    // The status light.
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint_);
    painter.drawEllipse(QPointF(52, 26), 2.6, 2.6);
}

QIcon printerIcon(const QColor& tint) {
    QIcon icon;
    for (const int size : {32, 64, 128}) {
        PrinterPicture picture(tint);
        picture.resize(size, size);
        icon.addPixmap(picture.grab());
    }
    return icon;
}

} // namespace kalderis
