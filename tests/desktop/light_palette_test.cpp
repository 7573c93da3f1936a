#include "platform/qt/light_appearance.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace kalderis {
namespace {

// Offscreen there is no platform theme, so the Fusion style answers with its light palette: the
// palette built for every desktop must be that one, role by role and group by group.
TEST(LightPalette, IsTheFusionStylesLightPalette) {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette expected = fusion->standardPalette();
    const QPalette built = lightPalette();
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            SCOPED_TRACE(::testing::Message() << "group " << group << ", role " << role);
            const auto colorGroup = static_cast<QPalette::ColorGroup>(group);
            const auto colorRole = static_cast<QPalette::ColorRole>(role);
            EXPECT_EQ(built.color(colorGroup, colorRole).rgba(),
                      expected.color(colorGroup, colorRole).rgba());
        }
    }
}

TEST(LightPalette, ReachesEveryWidgetClassAPlatformThemeColours) {
    for (const char* name : {"QRadioButton", "QLabel", "QMenuBar", "QMenu", "QMessageBoxLabel"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(QApplication::palette(name).color(QPalette::WindowText).rgba(),
                  lightPalette().color(QPalette::WindowText).rgba());
    }
}

// A theme change colours the widget classes anew, then tells the windows: the light palettes are
// back before anything is drawn.
TEST(LightPalette, ComesBackAfterTheThemeChanges) {
    QWidget window;
    window.show();
    QPalette dark = lightPalette();
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark, "QRadioButton");
    ASSERT_EQ(QApplication::palette("QRadioButton").color(QPalette::WindowText), Qt::white);

    QEvent themeChange(QEvent::ThemeChange);
    QCoreApplication::sendEvent(window.windowHandle(), &themeChange);

    EXPECT_EQ(QApplication::palette("QRadioButton").color(QPalette::WindowText).rgba(),
              lightPalette().color(QPalette::WindowText).rgba());
}

} // namespace
} // namespace kalderis
