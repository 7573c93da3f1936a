#include "platform/qt/light_appearance.h"

#include "platform/platform.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QStyleFactory>

namespace kalderis {
namespace {

// Every widget class that a platform theme may give a palette of its own.
constexpr const char* kThemedClasses[] = {
    "QToolButton",      "QAbstractButton", "QCheckBox",
    "QRadioButton",     "QHeaderView",     "QAbstractItemView",
    "QMessageBoxLabel", "QTabBar",         "QLabel",
    "QGroupBox",        "QMenu",           "QMenuBar",
    "QTextEdit",        "QTextControl",    "QLineEdit",
};

void applyPalettes() {
    const QPalette light = lightPalette();
    QApplication::setPalette(light);
    for (const char* name : kThemedClasses) {
        QApplication::setPalette(light, name);
    }
}

// Puts the light palettes back after the platform theme has changed them: Qt tells each window of a
// theme change, once it has coloured the widget classes anew.
class ThemeGuard : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ThemeChange) {
            applyPalettes();
        }
        return false;
    }
};

} // namespace

// Built here, colour by colour as the Fusion style builds its light palette: asked for its palette
// under a dark platform theme, the Fusion style answers with its dark one.
QPalette lightPalette() {
    const QColor windowText = Qt::black;
    const QColor background(239, 239, 239);
    const QColor light = background.lighter(150);
    const QColor mid = background.darker(130);
    const QColor midLight = mid.lighter(110);
    const QColor base = Qt::white;
    const QColor dark = background.darker(150);
    const QColor darkDisabled = QColor(209, 209, 209).darker(110);
    const QColor text = Qt::black;
    const QColor highlight(48, 140, 198);
    const QColor disabledText(190, 190, 190);
    const QColor shadow = dark.darker(135);
    QColor placeholder = text;
    placeholder.setAlpha(128);

    QPalette palette(windowText, background, light, dark, mid, text, base);
    palette.setBrush(QPalette::Midlight, midLight);
    palette.setBrush(QPalette::Button, background);
    palette.setBrush(QPalette::Shadow, shadow);
    palette.setBrush(QPalette::HighlightedText, Qt::white);
    palette.setBrush(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, disabledText);
    palette.setBrush(QPalette::Disabled, QPalette::ButtonText, disabledText);
    palette.setBrush(QPalette::Disabled, QPalette::Base, background);
    palette.setBrush(QPalette::Disabled, QPalette::Dark, darkDisabled);
    palette.setBrush(QPalette::Disabled, QPalette::Shadow, shadow.lighter(150));
    palette.setBrush(QPalette::Active, QPalette::Highlight, highlight);
    palette.setBrush(QPalette::Inactive, QPalette::Highlight, highlight);
    palette.setBrush(QPalette::Disabled, QPalette::Highlight, QColor(145, 145, 145));
    palette.setBrush(QPalette::PlaceholderText, placeholder);
    return palette;
}

} // namespace kalderis

namespace kalderis::platform {

// A platform theme colours widget classes one by one, and again when the theme changes; a style
// override replaces the style: all of them are overridden, and kept overridden.
void applyLightAppearance(QApplication& application) {
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    applyPalettes();
    application.installEventFilter(new ThemeGuard(&application));
}

} // namespace kalderis::platform
