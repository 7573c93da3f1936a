/*
 * Draws the device tool's screen for the tab held in `tab`: a row of three segments, then the
 * texts and the one button of that tab. Choosing a segment calls selectTab() with its index.
 */
#include "app/app_delegate.h"
#include "screens/palette.h"
#include "screens/segmented_control.h"
#include "screens/surface.h"

namespace kalderis {

void AppDelegate::renderDevice() {
    auto* selector = new SegmentedControl(
        {"设备信息", "连接设置", "软件信息"}, [this](int index) { selectTab(index); }, surface_);
    selector->setGeometry(31, 86, 460, 29);
    // The index follows the order of the titles above and the branches below test the same
    // numbers: 1 is 连接设置, 0 is 设备信息.
    selector->setSelectedSegment(tab);
    // A child widget added to a parent that is already visible stays hidden until it is shown.
    selector->show();

    illustration();

    const QColor secondary = palette::secondaryLabel();
    if (tab == 1) {
        add("连接设置", 278, 151, 460, 38, 24, palette::ink(), QFont::DemiBold);
        add("选择此工具保存的连接偏好。", 280, 204, 450, 35, 14, secondary);
        radios(282, 253);
        add(message, 280, 390, 450, 30, 12, secondary);
        button("保存设置", 614, 460, 132, &AppDelegate::save, true);
    } else if (tab == 0) {
        add("设备信息", 278, 151, 460, 38, 24, palette::ink(), QFont::DemiBold);
        add("设备型号：" + identity_.product + "\n连接选择：" +
                connectionNames.at(static_cast<std::size_t>(connection)) +
                "\n设备连接：待确认\n软件版本：1.0.0",
            280, 215, 450, 145, 15);
        button("打开系统打印设置", 540, 460, 206, &AppDelegate::openSettings, true);
    } else {
        add("软件信息", 278, 151, 460, 38, 24, palette::ink(), QFont::DemiBold);
        add(identity_.product + " 设备设置工具\n版本：1.0.0\n运行平台：macOS\n安装位置：" +
                system_.mainBundleURL().string(),
            280, 214, 450, 155, 15);
        button("卸载…", 614, 460, 132, &AppDelegate::uninstall);
    }
}

} // namespace kalderis
