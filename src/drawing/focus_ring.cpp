/*
 * Draws a ring around the focused control while the keyboard is in use. The application-wide event
 * filter switches keyboardMode_ on at key events and off at mouse presses, and then calls
 * follow(). A change of focus calls it too, so a Tab that moves the focus after the filter has run
 * still moves the ring. follow() asks target() for the control and takes its geometry, and
 * paintEvent() strokes inside that.
 */
#include "drawing/focus_ring.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

namespace kalderis {

namespace {

// A modifier alone acts on nothing: the keyboard is used once another key comes with it.
bool isModifier(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

} // namespace

FocusRing::FocusRing(QWidget* surface) : QWidget(surface), surface_(surface) {
    setProperty(unspokenProperty, true);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Hidden explicitly, so that showing the surface does not show the ring with it.
    hide();
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this] { follow(); });
}

bool FocusRing::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    // A key that a shortcut takes, such as Return for the primary button, reaches the window only
    // as its shortcut override.
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
        if (!isModifier(static_cast<QKeyEvent*>(event)->key())) {
            keyboardMode_ = true;
            follow();
        }
        break;
    case QEvent::MouseButtonPress:
        keyboardMode_ = false;
        follow();
        break;
    default:
        break;
    }
    // The events are only watched: returning true would keep them from their receivers throughout
    // the application.
    return false;
}

QWidget* FocusRing::target() const {
    QWidget* focused = QApplication::focusWidget();
    // mapTo() in follow() needs the surface to be an ancestor of the control.
    if (!focused || !surface_ || !surface_->isAncestorOf(focused) || focused->isHidden())
        return nullptr;
    if (QWidget* whole = focused->parentWidget();
        whole && whole->property(ringAroundProperty).toBool())
        return whole;
    return focused;
}

void FocusRing::follow() {
    QWidget* control = keyboardMode_ ? target() : nullptr;
    if (!control) {
        hide();
        return;
    }
    const int margin = gap + thickness;
    const QPoint origin = control->mapTo(surface_, QPoint(0, 0));
    // With gap 1 and thickness 2 the margin is 3: a 100 by 24 control at (20, 30) gets a ring
    // widget of 106 by 30 at (17, 27).
    setGeometry(QRect(origin, control->size()).adjusted(-margin, -margin, margin, margin));
    raise();
    show();
    QWidget::update();
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen{QColor::fromRgba(colour)};
    pen.setWidth(thickness);
    painter.setPen(pen);
    // A pen paints half its width on each side of the path, so the path runs 1 pixel inside the
    // edge and the stroke is not clipped.
    const qreal inset = thickness / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 8, 8);
}

} // namespace kalderis
