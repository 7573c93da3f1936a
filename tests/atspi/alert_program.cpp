// Shows one alert of the Qt desktop, "卸载 KALDERIS R460？" with its two buttons, under the
// product's name, and ends with the chosen button's index as its exit status.
#include "platform/qt/qt_desktop.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("KALDERIS R460"));
    kalderis::QtDesktop desktop(kalderis::QtDesktopSettings{});
    return desktop.runAlert(
               {"卸载 KALDERIS R460？", "设备软件将被移到废纸篓。", {"取消", "卸载"}}) -
           kalderis::firstButtonResponse;
}
