// What render() leaves on the surface: every element of every screen, in order, with its frame,
// font, colour and behaviour, and how clicks move between the screens.
#include "desktop/palette.h"
#include "desktop/printer_picture.h"
#include "desktop/segmented_control.h"
#include "desktop/surface.h"
#include "desktop/widget_kit.h"
#include "support/app_fixture.h"
#include "support/wait_for.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace kalderis::test {
namespace {

enum class Kind { label, button, radio, progress, picture, segmented, other };

// One element as a person sees it; fields that do not apply to the kind keep their defaults.
struct Element {
    Kind kind = Kind::other;
    QString text{};
    QRect frame{};
    bool visible = true;
    int size = 0;
    int weight = QFont::Normal;
    QRgb color = 0;
    bool primary = false;
    QString action{};
    bool checked = false;
    qint64 tag = -1;
    bool indeterminate = false;
    int selected = -1;

    bool operator==(const Element&) const = default;
};

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::label:
        return "label";
    case Kind::button:
        return "button";
    case Kind::radio:
        return "radio";
    case Kind::progress:
        return "progress";
    case Kind::picture:
        return "picture";
    case Kind::segmented:
        return "segmented";
    case Kind::other:
        break;
    }
    return "other";
}

void PrintTo(const Element& element, std::ostream* out) {
    const QRect& f = element.frame;
    *out << kindName(element.kind) << " \"" << element.text.toStdString() << "\" (" << f.x() << ","
         << f.y() << "," << f.width() << "," << f.height() << ")"
         << (element.visible ? "" : " hidden") << " size " << element.size << " weight "
         << element.weight << " colour "
         << QColor::fromRgba(element.color).name(QColor::HexArgb).toStdString() << " primary "
         << element.primary << " key \"" << element.action.toStdString() << "\" checked "
         << element.checked << " tag " << element.tag << " indeterminate " << element.indeterminate
         << " selected " << element.selected;
}

Element describe(const QWidget* widget) {
    Element element;
    // Where it lies on the surface: a radio button lies in its group.
    const QWidget* surface = widget->parentWidget();
    while (surface && !qobject_cast<const Surface*>(surface))
        surface = surface->parentWidget();
    element.frame =
        QRect(surface ? widget->mapTo(surface, QPoint(0, 0)) : widget->pos(), widget->size());
    element.visible = widget->isVisible();
    if (auto* label = qobject_cast<const QLabel*>(widget)) {
        element.kind = Kind::label;
        element.text = label->text();
        element.size = label->font().pixelSize();
        element.weight = label->font().weight();
        element.color = label->palette().color(QPalette::WindowText).rgba();
    } else if (auto* radio = qobject_cast<const QRadioButton*>(widget)) {
        element.kind = Kind::radio;
        element.text = radio->text();
        element.checked = radio->isChecked();
        const QVariant tag = radio->property(tagProperty);
        element.tag = tag.isValid() ? tag.toLongLong() : -1;
    } else if (auto* button = qobject_cast<const QPushButton*>(widget)) {
        element.kind = Kind::button;
        element.text = button->text();
        element.primary = button->property(primaryProperty).toBool();
        element.action = button->objectName();
    } else if (auto* progress = qobject_cast<const QProgressBar*>(widget)) {
        element.kind = Kind::progress;
        element.indeterminate = progress->minimum() == 0 && progress->maximum() == 0;
    } else if (qobject_cast<const PrinterPicture*>(widget)) {
        element.kind = Kind::picture;
        element.text = widget->accessibleName();
    } else if (auto* control = qobject_cast<const SegmentedControl*>(widget)) {
        element.kind = Kind::segmented;
        QStringList titles;
        for (int i = 0; i < control->segmentCount(); ++i)
            titles << control->segment(i)->text();
        element.text = titles.join('|');
        element.selected = control->selectedSegment();
    }
    return element;
}

Element text(const QString& text, QRect frame, int size, const QColor& color,
             QFont::Weight weight = QFont::Normal) {
    Element element{.kind = Kind::label, .text = text, .frame = frame, .size = size};
    element.weight = weight;
    element.color = color.rgba();
    return element;
}

Element button(const QString& title, QRect frame, const QString& action, bool primary = false) {
    return {
        .kind = Kind::button, .text = title, .frame = frame, .primary = primary, .action = action};
}

std::vector<Element> radios(int y, qint64 checked) {
    const QStringList titles = {"USB 连接", "网络连接", "稍后配置"};
    std::vector<Element> elements;
    for (int i = 0; i < 3; ++i) {
        elements.push_back({.kind = Kind::radio,
                            .text = titles[i],
                            .frame = QRect(282, y + 39 * i, 360, 28),
                            .checked = i == checked,
                            .tag = i});
    }
    return elements;
}

const QColor red = palette::red();
const QColor ink = palette::ink();
const QColor secondary = QColor(0, 0, 0, 128);

QString caption(qint64 connection) {
    return QStringList{"USB 连接", "网络连接", "稍后配置"}.at(connection);
}

// What differs between models and runs: the product name and where the running bundle is.
struct Context {
    bool installer = true;
    QString product;
    QString bundle;
};

Context contextOf(const AppFixture& fixture, bool installer, const QString& model) {
    return {installer, "KALDERIS " + model, QString::fromStdString(fixture.bundle.string())};
}

std::vector<Element> common(const Context& c) {
    return {
        text("KALDERIS", {30, 23, 220, 40}, 28, red, QFont::Bold),
        text(c.product + (c.installer ? " · 设备软件安装" : " · 设备设置工具"), {395, 31, 350, 28},
             14, ink),
        text("版本 1.0.0", {30, 466, 140, 20}, 11, secondary),
    };
}

std::vector<Element> illustration(const Context& c) {
    return {
        {.kind = Kind::picture, .text = "打印机", .frame = QRect(42, 168, 185, 168)},
        text(c.product, {37, 358, 202, 35}, 21, ink, QFont::DemiBold),
        text(c.installer ? "设备软件安装套件" : "设备设置工具", {39, 395, 200, 24}, 12, secondary),
    };
}

void append(std::vector<Element>& to, const std::vector<Element>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

std::vector<Element> installerScreen(const Context& c, qint64 page, bool alreadyInstalled = false,
                                     qint64 connection = 2, const QString& message = {}) {
    std::vector<Element> all = common(c);
    const QStringList steps = {"欢迎", "连接方式", "安装确认", "安装", "完成"};
    for (int i = 0; i < 5; ++i) {
        const bool current = i == page;
        all.push_back(text(steps[i], {40 + 148 * i, 91, 130, 23}, 13, current ? red : secondary,
                           current ? QFont::DemiBold : QFont::Normal));
    }
    append(all, illustration(c));
    const QRect primary(614, 460, 132, 34);
    const QRect plain(475, 460, 120, 34);
    const Element cancel = button("取消", {337, 460, 120, 34}, "cancel");
    switch (page) {
    case 0:
        append(all, {
                        text("欢迎使用安装向导", {278, 151, 460, 40}, 26, ink, QFont::DemiBold),
                        text("本程序将安装 " + c.product + " 的设备设置软件。", {280, 211, 450, 55},
                             15, ink),
                        text("请先关闭正在运行的 KALDERIS 软件，再继续安装。", {280, 281, 450, 65},
                             14, secondary),
                        button("开始设置", primary, "next", true),
                        cancel,
                    });
        break;
    case 1:
        all.push_back(text("选择连接方式", {278, 151, 460, 40}, 25, ink, QFont::DemiBold));
        all.push_back(text("选择准备使用的连接方式。此选项会保存为设备软件的设置偏好。",
                           {280, 205, 450, 55}, 14, secondary));
        append(all, radios(277, connection));
        append(all, {button("上一步", plain, "previous"), button("下一步", primary, "next", true),
                     cancel});
        break;
    case 2:
        append(all, {
                        text("准备安装", {278, 151, 460, 40}, 25, ink, QFont::DemiBold),
                        text("设备型号：" + c.product + "\n软件版本：1.0.0\n连接选择：" +
                                 caption(connection),
                             {280, 213, 450, 104}, 15, ink),
                        text("安装位置：应用程序\n下一步会打开 macOS 系统安装程序。",
                             {280, 334, 450, 60}, 14, secondary),
                        button("上一步", plain, "previous"),
                        button("安装", primary, "install", true),
                        cancel,
                    });
        break;
    case 3:
        append(
            all,
            {
                text("正在安装设备软件", {278, 151, 460, 40}, 25, ink, QFont::DemiBold),
                text("请在系统安装程序中完成安装。", {280, 213, 450, 45}, 15, ink),
                {.kind = Kind::progress, .frame = QRect(281, 285, 425, 20), .indeterminate = true},
                text(message.isEmpty() ? "等待系统安装程序完成文件安装…" : message,
                     {280, 331, 450, 68}, 14, secondary),
                button("打开系统安装程序", {540, 460, 206, 34}, "openPackage", true),
            });
        break;
    default:
        append(all,
               {
                   text(alreadyInstalled ? "当前版本已安装" : "安装完成", {278, 151, 460, 40}, 26,
                        ink, QFont::DemiBold),
                   text(alreadyInstalled ? "已在“应用程序”中找到此版本设备软件。"
                                         : c.product + " 设备软件已安装。",
                        {280, 213, 450, 55}, 15, ink),
                   text("连接选择：" + caption(connection) + "\n可从“应用程序”打开设备设置工具。",
                        {280, 286, 450, 80}, 14, secondary),
                   button("完成", plain, "finish"),
                   button("打开设备设置", primary, "openInstalled", true),
               });
        break;
    }
    return all;
}

std::vector<Element> deviceScreen(const Context& c, qint64 tab, qint64 connection = 2,
                                  const QString& message = {}) {
    std::vector<Element> all = common(c);
    all.push_back({.kind = Kind::segmented,
                   .text = "设备信息|连接设置|软件信息",
                   .frame = QRect(31, 86, 460, 29),
                   .selected = tab >= 0 && tab <= 2 ? static_cast<int>(tab) : -1});
    append(all, illustration(c));
    if (tab == 0) {
        append(all, {
                        text("设备信息", {278, 151, 460, 38}, 24, ink, QFont::DemiBold),
                        text("设备型号：" + c.product + "\n连接选择：" + caption(connection) +
                                 "\n设备连接：待确认\n软件版本：1.0.0",
                             {280, 215, 450, 145}, 15, ink),
                        button("打开系统打印设置", {540, 460, 206, 34}, "openSettings", true),
                    });
    } else if (tab == 1) {
        all.push_back(text("连接设置", {278, 151, 460, 38}, 24, ink, QFont::DemiBold));
        all.push_back(text("选择此工具保存的连接偏好。", {280, 204, 450, 35}, 14, secondary));
        append(all, radios(253, connection));
        all.push_back(text(message, {280, 390, 450, 30}, 12, secondary));
        all.push_back(button("保存设置", {614, 460, 132, 34}, "save", true));
    } else {
        append(all, {
                        text("软件信息", {278, 151, 460, 38}, 24, ink, QFont::DemiBold),
                        text(c.product + " 设备设置工具\n版本：1.0.0\n运行平台：macOS\n安装位置：" +
                                 c.bundle,
                             {280, 214, 450, 155}, 15, ink),
                        button("卸载…", {614, 460, 132, 34}, "uninstall"),
                    });
    }
    return all;
}

void expectElements(const QList<QWidget*>& actual, const std::vector<Element>& expected) {
    std::vector<Element> seen;
    for (const QWidget* widget : actual)
        seen.push_back(describe(widget));
    EXPECT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < std::min(seen.size(), expected.size()); ++i)
        EXPECT_EQ(seen[i], expected[i]) << "element " << i;
}

// Clicks where a person would: a radio on its indicator, any other button in its middle.
void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
    QTest::mouseClick(button, Qt::LeftButton, {},
                      radio ? QPoint(10, button->height() / 2) : button->rect().center());
}

SegmentedControl* segmentedControl(const AppFixture& fixture) {
    for (QWidget* element : fixture.elements()) {
        if (auto* control = qobject_cast<SegmentedControl*>(element))
            return control;
    }
    return nullptr;
}

struct ScreenCase {
    std::string name;
    bool installer;
    qint64 state;
    bool alreadyInstalled = false;
};

const ScreenCase screenCases[] = {
    {"InstallerWelcome", true, 0},   {"InstallerConnection", true, 1},
    {"InstallerConfirm", true, 2},   {"InstallerInstalling", true, 3},
    {"InstallerDone", true, 4},      {"InstallerAlreadyInstalled", true, 4, true},
    {"DeviceInformation", false, 0}, {"DeviceConnection", false, 1},
    {"DeviceSoftware", false, 2},
};

class ScreensTable : public ::testing::TestWithParam<std::tuple<ScreenCase, std::string>> {};

TEST_P(ScreensTable, RenderShowsExactlyTheScreenElements) {
    const auto& [screen, model] = GetParam();
    AppFixture fixture(screen.installer, {}, model);
    AppDelegate& delegate = fixture.launch();
    if (screen.installer)
        delegate.state().page = stepFrom(screen.state).value();
    else
        delegate.state().tab = tabFrom(screen.state).value();
    delegate.state().alreadyInstalled = screen.alreadyInstalled;
    delegate.render();

    const Context c = contextOf(fixture, screen.installer, QString::fromStdString(model));
    expectElements(fixture.elements(),
                   screen.installer ? installerScreen(c, screen.state, screen.alreadyInstalled)
                                    : deviceScreen(c, screen.state));
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreensTable,
                         ::testing::Combine(::testing::ValuesIn(screenCases),
                                            ::testing::Values("R460", "T580")),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param);
                         });

TEST(ScreensFlow, RepeatedRendersLeaveOnlyTheLastScreen) {
    AppFixture fixture(true);
    AppDelegate& delegate = fixture.launch();
    std::vector<QPointer<QWidget>> earlier;
    for (qint64 page : {1, 2, 0, 3, 3}) {
        for (QWidget* element : fixture.elements())
            earlier.emplace_back(element);
        delegate.state().page = stepFrom(page).value();
        delegate.render();
    }
    expectElements(fixture.elements(), installerScreen(contextOf(fixture, true, "R460"), 3));

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(std::all_of(earlier.begin(), earlier.end(), [](const auto& p) { return !p; }))
        << "elements of earlier screens outlive them";
    // Besides the elements, the surface holds only the focus ring.
    EXPECT_EQ(delegate.surface()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(),
              delegate.surface()->elements().size() + 1);
}

TEST(ScreensFlow, ConnectionChosenOnPageOneCarriesToTheNextPageAndBack) {
    AppFixture fixture(true);
    AppDelegate& delegate = fixture.launch();
    const Context c = contextOf(fixture, true, "R460");
    click(fixture.buttonTitled("开始设置"));
    expectElements(fixture.elements(), installerScreen(c, 1));

    click(fixture.radioTitled("USB 连接"));
    expectElements(fixture.elements(), installerScreen(c, 1, false, 0));

    click(fixture.buttonTitled("下一步"));
    EXPECT_EQ(delegate.state().page, Step{2});
    expectElements(fixture.elements(), installerScreen(c, 2, false, 0));
    EXPECT_NE(fixture.labelWithText("设备型号：KALDERIS R460\n软件版本：1.0.0\n连接选择：USB 连接"),
              nullptr);

    click(fixture.buttonTitled("上一步"));
    EXPECT_EQ(delegate.state().page, Step{1});
    expectElements(fixture.elements(), installerScreen(c, 1, false, 0));
    ASSERT_NE(fixture.radioTitled("USB 连接"), nullptr);
    EXPECT_TRUE(fixture.radioTitled("USB 连接")->isChecked());
}

TEST(ScreensFlow, DeviceChoiceShowsOnInformationTabWithoutSaving) {
    AppFixture fixture(false);
    AppDelegate& delegate = fixture.launch();
    const Context c = contextOf(fixture, false, "R460");
    delegate.state().tab = Tab::connection;
    delegate.render();

    click(fixture.radioTitled("网络连接"));
    expectElements(fixture.elements(), deviceScreen(c, 1, 1));

    ASSERT_NE(segmentedControl(fixture), nullptr);
    click(segmentedControl(fixture)->segment(0));
    EXPECT_EQ(delegate.state().tab, Tab::device);
    expectElements(fixture.elements(), deviceScreen(c, 0, 1));
    EXPECT_FALSE(fixture.preferences->objectForKey(connectionChoiceKey).has_value())
        << "a choice is stored only by 保存设置";
}

TEST(ScreensFlow, SavedMessageClearsOnTheNextChoiceOrTabSwitch) {
    AppFixture fixture(false);
    AppDelegate& delegate = fixture.launch();
    const Context c = contextOf(fixture, false, "R460");
    delegate.state().tab = Tab::connection;
    delegate.render();
    // The save answers from the preference writer, through the main thread's work.
    const auto answered = [&fixture] {
        return waitFor([&fixture] {
            fixture.desktop.runMainThreadWork();
            return fixture.labelWithText("连接偏好已保存。") != nullptr;
        });
    };

    click(fixture.buttonTitled("保存设置"));
    ASSERT_TRUE(answered());
    expectElements(fixture.elements(), deviceScreen(c, 1, 2, "连接偏好已保存。"));

    click(fixture.radioTitled("USB 连接"));
    expectElements(fixture.elements(), deviceScreen(c, 1, 0));

    click(fixture.buttonTitled("保存设置"));
    ASSERT_TRUE(answered());
    expectElements(fixture.elements(), deviceScreen(c, 1, 0, "连接偏好已保存。"));

    click(segmentedControl(fixture)->segment(2));
    click(segmentedControl(fixture)->segment(1));
    expectElements(fixture.elements(), deviceScreen(c, 1, 0));
}

TEST(ScreensFlow, ClickingASegmentSwitchesTabs) {
    AppFixture fixture(false);
    AppDelegate& delegate = fixture.launch();
    const Context c = contextOf(fixture, false, "R460");
    for (int tab : {2, 1, 0, 2}) {
        ASSERT_NE(segmentedControl(fixture), nullptr);
        click(segmentedControl(fixture)->segment(tab));
        EXPECT_EQ(delegate.state().tab, tabFrom(tab));
        expectElements(fixture.elements(), deviceScreen(c, tab));
    }
}

} // namespace
} // namespace kalderis::test
