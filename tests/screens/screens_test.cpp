// The screens as data, without Qt: each step and tab as its list of elements.
#include "screens/screens.h"

#include <gtest/gtest.h>

#include <set>

namespace kalderis::test {
namespace {

const Identity installer{"R460", "KALDERIS R460", true};
const Identity device{"T580", "KALDERIS T580", false};

std::vector<Element> screenOf(const Identity& identity, AppState state) {
    return render({state, identity, "/Applications/KALDERIS T580.app"});
}

const Element* find(const std::vector<Element>& elements, const std::string& key) {
    for (const Element& element : elements) {
        if (element.key == key)
            return &element;
    }
    return nullptr;
}

std::vector<AppState> installerStates() {
    std::vector<AppState> states;
    for (std::int64_t step = 0; step < stepCount; ++step)
        states.push_back({.page = Step{step}});
    states.push_back(
        {.page = Step::installing, .message = "无法打开安装文件，请重新打开此安装包。"});
    states.push_back({.page = Step::done, .alreadyInstalled = true});
    return states;
}

std::vector<AppState> deviceStates() {
    return {{.tab = 0}, {.tab = 1}, {.tab = 1, .message = "连接偏好已保存。"}, {.tab = 2}};
}

TEST(Screens, EveryElementHasAKeyOfItsOwn) {
    auto check = [](const Identity& identity, const std::vector<AppState>& states) {
        for (const AppState& state : states) {
            std::set<std::string> keys;
            for (const Element& element : screenOf(identity, state)) {
                EXPECT_FALSE(element.key.empty());
                EXPECT_TRUE(keys.insert(element.key).second) << "twice: " << element.key;
            }
        }
    };
    check(installer, installerStates());
    check(device, deviceStates());
}

TEST(Screens, EachStepHasItsHeadingPrimaryButtonAndCurrentStep) {
    struct Row {
        AppState state;
        const char* heading;
        const char* primaryKey;
        Action primaryAction;
        bool cancel;
    };
    const Row rows[] = {
        {{.page = Step::welcome}, "欢迎使用安装向导", "next", Action::next, true},
        {{.page = Step::connection}, "选择连接方式", "next", Action::next, true},
        {{.page = Step::confirm}, "准备安装", "install", Action::startPackage, true},
        {{.page = Step::installing}, "正在安装设备软件", "openPackage", Action::openPackage, false},
        {{.page = Step::done}, "安装完成", "openInstalled", Action::openInstalled, false},
        {{.page = Step::done, .alreadyInstalled = true},
         "当前版本已安装",
         "openInstalled",
         Action::openInstalled,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.heading);
        const std::vector<Element> elements = screenOf(installer, row.state);
        const Element* heading = find(elements, "heading");
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->text, row.heading);
        EXPECT_EQ(heading->role, Role::heading);
        EXPECT_EQ(heading->frame, (Frame{278, 151, 460, 40}));

        int primaries = 0;
        for (const Element& element : elements)
            primaries += element.primary ? 1 : 0;
        EXPECT_EQ(primaries, 1);
        const Element* primary = find(elements, row.primaryKey);
        ASSERT_NE(primary, nullptr);
        EXPECT_TRUE(primary->primary);
        EXPECT_EQ(primary->action, row.primaryAction);
        EXPECT_EQ(find(elements, "cancel") != nullptr, row.cancel);

        for (std::int64_t step = 0; step < stepCount; ++step) {
            const Element* label = find(elements, "step." + std::to_string(step));
            ASSERT_NE(label, nullptr);
            const bool current = Step{step} == row.state.page;
            EXPECT_EQ(label->current, current);
            EXPECT_EQ(label->colour, current ? red : secondaryLabel);
            EXPECT_EQ(label->weight, current ? Weight::semibold : Weight::regular);
        }
    }
}

TEST(Screens, TextsCarryTheModelTheConnectionAndTheLocation) {
    struct Row {
        const Identity& identity;
        AppState state;
        const char* key;
        const char* text;
    };
    const Row rows[] = {
        {installer, {.page = Step::welcome}, "body", "本程序将安装 KALDERIS R460 的设备设置软件。"},
        {installer,
         {.page = Step::confirm, .connection = 1},
         "body",
         "设备型号：KALDERIS R460\n软件版本：1.0.0\n连接选择：网络连接"},
        {installer,
         {.page = Step::done, .connection = 0},
         "note",
         "连接选择：USB 连接\n可从“应用程序”打开设备设置工具。"},
        {installer, {.page = Step::installing}, "message", "等待系统安装程序完成文件安装…"},
        {installer, {}, "subtitle", "KALDERIS R460 · 设备软件安装"},
        {device, {}, "subtitle", "KALDERIS T580 · 设备设置工具"},
        {device, {}, "footer", "版本 1.0.0"},
        {device,
         {.tab = 0},
         "body",
         "设备型号：KALDERIS T580\n连接选择：稍后配置\n设备连接：待确认\n软件版本：1.0.0"},
        {device,
         {.tab = 2},
         "body",
         "KALDERIS T580 设备设置工具\n版本：1.0.0\n运行平台：macOS\n安装位置："
         "/Applications/KALDERIS T580.app"},
        {device, {}, "product", "KALDERIS T580"},
        {device, {}, "caption", "设备设置工具"},
        {installer, {}, "caption", "设备软件安装套件"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::vector<Element> elements = screenOf(row.identity, row.state);
        const Element* element = find(elements, row.key);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->text, row.text);
    }
}

TEST(Screens, StatusLinesAreNotificationsOnlyWhenTheyHaveText) {
    struct Row {
        const Identity& identity;
        AppState state;
        Role role;
    };
    const Row rows[] = {
        {installer, {.page = Step::installing}, Role::text},
        {installer,
         {.page = Step::installing, .message = "无法打开安装文件，请重新打开此安装包。"},
         Role::notification},
        {device, {.tab = 1}, Role::text},
        {device, {.tab = 1, .message = "连接偏好已保存。"}, Role::notification},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state.message);
        const std::vector<Element> elements = screenOf(row.identity, row.state);
        const Element* line = find(elements, "message");
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->role, row.role);
        if (!row.state.message.empty()) {
            EXPECT_EQ(line->text, row.state.message);
        }
    }
}

TEST(Screens, SelectionsShowTheStateAndSendTheirAction) {
    const std::vector<Element> connection =
        screenOf(installer, {.page = Step::connection, .connection = 1});
    const Element* radios = find(connection, "connection");
    ASSERT_NE(radios, nullptr);
    EXPECT_EQ(radios->kind, ElementKind::radioGroup);
    EXPECT_EQ(radios->choices, (std::vector<std::string>{"USB 连接", "网络连接", "稍后配置"}));
    EXPECT_EQ(radios->selected, 1);
    EXPECT_EQ(radios->action, Action::selectConnection);
    EXPECT_EQ(radios->frame.x, 282);
    EXPECT_EQ(radios->frame.y, 277);

    for (std::int64_t tab : {0, 1, 2, 3}) {
        SCOPED_TRACE(tab);
        const std::vector<Element> elements = screenOf(device, {.tab = tab});
        const Element* tabs = find(elements, "tabs");
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->kind, ElementKind::segmentedControl);
        EXPECT_EQ(tabs->choices, (std::vector<std::string>{"设备信息", "连接设置", "软件信息"}));
        EXPECT_EQ(tabs->selected, tab);
        EXPECT_EQ(tabs->action, Action::selectTab);
        EXPECT_EQ(tabs->role, Role::pageTabList);
    }
}

TEST(Screens, ThePictureAndTheProgressBarAreNamed) {
    const std::vector<Element> installing = screenOf(installer, {.page = Step::installing});
    const Element* picture = find(installing, "picture");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->role, Role::image);
    EXPECT_EQ(picture->accessibleName, "打印机");
    EXPECT_EQ(picture->frame, (Frame{42, 168, 185, 168}));
    const Element* progress = find(installing, "progress");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->kind, ElementKind::progress);
    EXPECT_EQ(progress->accessibleName, "正在安装设备软件");
}

} // namespace
} // namespace kalderis::test
