/*
 * Builds the window's content as Qt widgets straight on the surface. AppDelegate::render() empties
 * the surface, adds the header and footer and hands over to renderInstaller() or renderDevice(),
 * while add(), button(), radios() and illustration() put single pieces at fixed positions. Clicks
 * lead back into the AppDelegate: a button calls the member function it was given, a radio button
 * calls selectConnection() with its index.
 */
#include "screens/widget_kit.h"

#include "app/app_delegate.h"
#include "screens/accessibility.h"
#include "screens/palette.h"
#include "screens/printer_picture.h"
#include "screens/style_model.h"
#include "screens/surface.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>

#include <cmath>
#include <utility>

namespace kalderis {

namespace {

// Position and size are rounded separately, so the right edge can differ from the rounded sum: x
// 10.4 and width 20.4 give 10 and 20, an edge at 30, though 30.8 would round to 31.
QRect toRect(double x, double y, double width, double height) {
    return QRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                 static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
}

// Member function pointers can be compared for equality but not ordered, hence a plain search
// through the table. An action without a row gets the empty name, so a new action needs a row
// here.
const char* actionName(AppDelegate::Action action) {
    static const std::pair<AppDelegate::Action, const char*> names[] = {
        {&AppDelegate::next, "next"},
        {&AppDelegate::previous, "previous"},
        {&AppDelegate::save, "save"},
        {&AppDelegate::close, "close"},
        {&AppDelegate::about, "about"},
        {&AppDelegate::startPackage, "startPackage"},
        {&AppDelegate::openPackage, "openPackage"},
        {&AppDelegate::openInstalled, "openInstalled"},
        {&AppDelegate::openSettings, "openSettings"},
        {&AppDelegate::uninstall, "uninstall"},
    };
    for (const auto& [candidate, name] : names) {
        if (candidate == action)
            return name;
    }
    return "";
}

// A label made inside its parent from the start: a label moved into the surface afterwards would
// have its palette and font resolved twice.
QLabel* makeLabel(const QString& text, const QRectF& frame, double size, const QColor& color,
                  QFont::Weight weight, QWidget* parent) {
    auto* view = new SurfaceLabel(text, parent);
    view->setWordWrap(true);
    view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    view->setGeometry(toRect(frame.x(), frame.y(), frame.width(), frame.height()));
    view->setFont(palette::systemFont(size, weight));
    QPalette colors = view->palette();
    colors.setColor(QPalette::WindowText, color);
    view->setPalette(colors);
    return view;
}

} // namespace

// name() writes a colour as #rrggbb and drops its alpha, so these colours appear opaque.
// darker(120) divides the brightness by 1.2, for example 180 to 150.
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

void AppDelegate::render() {
    // The whole surface changes: one repaint once it is rebuilt, not one for every element that is
    // hidden or shown on the way.
    surface_->setUpdatesEnabled(false);
    surface_->removeAllElements();
    add("KALDERIS", 30, 23, 220, 40, 28, palette::red(), QFont::Bold);
    const bool installer = identity_.installerMode;
    add(identity_.product + (installer ? " · 设备软件安装" : " · 设备设置工具"), 395, 31, 350, 28);
    add("版本 1.0.0", 30, 466, 140, 20, 11, palette::secondaryLabel());
    if (installer)
        renderInstaller();
    else
        renderDevice();
    // Must be reached on every path: an early return above would leave the surface without
    // repaints.
    surface_->setUpdatesEnabled(true);
}

void AppDelegate::add(const std::string& text, double x, double y, double width, double height,
                      double size, const QColor& color, QFont::Weight weight) {
    QLabel* view = makeLabel(QString::fromStdString(text), QRectF(x, y, width, height), size, color,
                             weight, surface_);
    // A child made after its parent is already visible stays hidden until it is shown.
    view->show();
}

QPushButton* AppDelegate::button(const std::string& title, double x, double y, double width,
                                 Action action, bool primary) {
    auto* view = new ModelStyled<QPushButton>(QString::fromStdString(title),
                                              styleModel(surface_, buttonStyle(primary)), surface_);
    view->setGeometry(toRect(x, y, width, 34));
    view->setFont(palette::systemFont(palette::controlFontSize));
    view->setProperty(actionProperty, actionName(action));
    view->setProperty(primaryProperty, primary);
    // The button is the context object, so the connection ends with it. The lambda holds a bare
    // this, so the delegate must outlive its buttons.
    QObject::connect(view, &QPushButton::clicked, view, [this, action] { (this->*action)(); });
    if (primary) {
        // Return presses the screen's primary button wherever the focus is in the window.
        auto* shortcut = new QShortcut(view);
        // Return is the main key and Enter the one on the keypad. The shortcut covers the whole
        // window, so a second visible primary button would make the key ambiguous, and Qt would
        // then activate neither.
        shortcut->setKeys({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
        shortcut->setContext(Qt::WindowShortcut);
        // Going through click() runs the same path as the mouse, and does nothing while the button
        // is disabled.
        QObject::connect(shortcut, &QShortcut::activated, view, &QPushButton::click);
    }
    view->show();
    return view;
}

// The index in connectionNames serves as the tag, as the value compared with connection and as the
// argument of selectConnection(). The rows lie at y, y + 39 and so on.
void AppDelegate::radios(double x, double y) {
    for (std::size_t i = 0; i < connectionNames.size(); ++i) {
        auto* radio = new QRadioButton(QString::fromStdString(connectionNames[i]), surface_);
        const auto tag = static_cast<std::int64_t>(i);
        radio->setProperty(tagProperty, QVariant::fromValue<qint64>(tag));
        // Sets the mark without emitting clicked, so building the screen does not count as a
        // choice.
        radio->setChecked(tag == connection);
        radio->setGeometry(toRect(x, y + 39 * static_cast<double>(i), 360, 28));
        radio->setFont(palette::systemFont(palette::controlFontSize));
        QObject::connect(radio, &QRadioButton::clicked, radio,
                         [this, tag] { selectConnection(tag); });
        radio->show();
    }
}

void AppDelegate::illustration() {
    auto* picture = new PrinterPicture(palette::red(), surface_);
    picture->setGeometry(42, 168, 185, 168);
    picture->show();
    add(identity_.product, 37, 358, 202, 35, 21, palette::ink(), QFont::DemiBold);
    add(identity_.installerMode ? "设备软件安装套件" : "设备设置工具", 39, 395, 200, 24, 12,
        palette::secondaryLabel());
}

} // namespace kalderis
