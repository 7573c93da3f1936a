/*
 * Draws the installer step held in `page`: a strip of five step names, then that step's texts and
 * buttons, whose handlers carry the control onwards. The order of the calls matters in two places,
 * where a label is fetched as the last of the surface's elements right after add() has made it.
 */
#include "app/app_delegate.h"
#include "screens/accessibility.h"
#include "screens/palette.h"
#include "screens/surface.h"

#include <QLabel>
#include <QProgressBar>

#include <array>

namespace kalderis {

namespace {

// The index is the page number, so a change of order here must be matched in the switch below.
const std::array<const char*, 5> stepNames = {"欢迎", "连接方式", "安装确认", "安装", "完成"};

} // namespace

void AppDelegate::renderInstaller() {
    for (std::size_t i = 0; i < stepNames.size(); ++i) {
        const bool current = static_cast<std::int64_t>(i) == page;
        // Steps of 148 points keep the strip on the surface: the fifth label starts at 40 + 148 ×
        // 4 = 632 and ends at 762 of 780.
        add(stepNames[i], 40 + 148 * static_cast<double>(i), 91, 130, 23, 13,
            current ? palette::red() : palette::secondaryLabel(),
            current ? QFont::DemiBold : QFont::Normal);
        // Set on every label, true or false; another add() before this line would mark the wrong
        // one.
        surface_->elements().back()->setProperty(currentStepProperty, current);
    }
    illustration();

    // Looked up on every page, even those that show no caption, so `connection` must be a valid
    // index from the first step on.
    const std::string& caption = connectionNames.at(static_cast<std::size_t>(connection));
    const QColor secondary = palette::secondaryLabel();
    switch (page) {
    case 0:
        add("欢迎使用安装向导", 278, 151, 460, 40, 26, palette::ink(), QFont::DemiBold);
        add("本程序将安装 " + identity_.product + " 的设备设置软件。", 280, 211, 450, 55, 15);
        add("请先关闭正在运行的 KALDERIS 软件，再继续安装。", 280, 281, 450, 65, 14, secondary);
        button("开始设置", 614, 460, 132, &AppDelegate::next, true);
        break;
    case 1:
        add("选择连接方式", 278, 151, 460, 40, 25, palette::ink(), QFont::DemiBold);
        add("选择准备使用的连接方式。此选项会保存为设备软件的设置偏好。", 280, 205, 450, 55, 14,
            secondary);
        radios(282, 277);
        button("上一步", 475, 460, 120, &AppDelegate::previous);
        button("下一步", 614, 460, 132, &AppDelegate::next, true);
        break;
    case 2:
        add("准备安装", 278, 151, 460, 40, 25, palette::ink(), QFont::DemiBold);
        add("设备型号：" + identity_.product + "\n软件版本：1.0.0\n连接选择：" + caption, 280, 213,
            450, 104, 15);
        add("安装位置：应用程序\n下一步会打开 macOS 系统安装程序。", 280, 334, 450, 60, 14,
            secondary);
        button("上一步", 475, 460, 120, &AppDelegate::previous);
        button("安装", 614, 460, 132, &AppDelegate::startPackage, true);
        break;
    case 3: {
        add("正在安装设备软件", 278, 151, 460, 40, 25, palette::ink(), QFont::DemiBold);
        add("请在系统安装程序中完成安装。", 280, 213, 450, 45, 15);
        auto* progress = new QProgressBar(surface_);
        progress->setGeometry(281, 285, 425, 20);
        // An equal minimum and maximum make Qt show a busy bar with no percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->show();
        add(message.empty() ? "等待系统安装程序完成文件安装…" : message, 280, 331, 450, 68, 14,
            secondary);
        // An error replacing the waiting line is read out, not only shown.
        if (!message.empty())
            announce(static_cast<QLabel*>(surface_->elements().back()));
        button("打开系统安装程序", 540, 460, 206, &AppDelegate::openPackage, true);
        break;
    }
    // Page 4, the last name in the strip, ends here.
    default:
        add(alreadyInstalled ? "当前版本已安装" : "安装完成", 278, 151, 460, 40, 26, palette::ink(),
            QFont::DemiBold);
        add(alreadyInstalled ? "已在“应用程序”中找到此版本设备软件。"
                             : identity_.product + " 设备软件已安装。",
            280, 213, 450, 55, 15);
        add("连接选择：" + caption + "\n可从“应用程序”打开设备设置工具。", 280, 286, 450, 80, 14,
            secondary);
        button("完成", 475, 460, 120, &AppDelegate::close);
        button("打开设备设置", 614, 460, 132, &AppDelegate::openInstalled, true);
        break;
    }

    // From page 3 on there is no cancel button. This one ends at 337 + 120 = 457, clear of the 上一步
    // button at 475.
    if (page <= 2)
        button("取消", 337, 460, 120, &AppDelegate::close);
}

} // namespace kalderis
