// The screens as data, without Qt: each step and tab as its list of elements.
#include "screens/screens.h"

#include <gtest/gtest.h>

#include <set>

namespace kalderis::test {
namespace {

// The two identities differ in model as well as in mode, so a text that shows the other model's
// name fails its comparison.
const Identity installer = identityOf("R460", true, nullptr);
// Serves both as the pages to render and as the labels looked up in the step strip. A new step has
// to be added here, or the loops below pass it by.
constexpr Step allSteps[] = {Step::welcome, Step::connection, Step::confirm, Step::installing,
                             Step::done};
// The device tool's side of the tests; its screens are chosen by `tab`, where the installer's are
// chosen by `page`.
const Identity device = identityOf("T580", false, nullptr);

// Renders with one fixed install location, the same path that the software tab's expected body
// ends with. The result is returned by value, and callers keep it in a variable while they use
// pointers from find().
std::vector<Element> screenOf(const Identity& identity, AppState state) {
    return render({state, identity, "/Applications/KALDERIS T580.app"});
}

// Answers the first element with the key, or null when there is none. The pointer leads into
// `elements`, so that vector must outlive it.
const Element* find(const std::vector<Element>& elements, const std::string& key) {
    for (const Element& element : elements) {
        if (element.key == key)
            return &element;
    }
    return nullptr;
}

// Each step in its plain state, then the variants that change what a step shows: a message on
// installing, a message on done, and done for a version already installed.
std::vector<AppState> installerStates() {
    std::vector<AppState> states;
    for (Step step : allSteps)
        states.push_back({.page = step});
    states.push_back({.page = Step::installing, .message = {texts::MessageId::packageNotOpened}});
    // This message has a placeholder: "connection" is paired with the text that fills it, so the
    // rendered line names the choice that was not stored.
    states.push_back({.page = Step::done,
                      .message = {texts::MessageId::choiceNotStored,
                                  {},
                                  {{"connection", texts::TextId::connectionUsb}}}});
    states.push_back({.page = Step::done, .alreadyInstalled = true});
    return states;
}

// Each tab once, and the connection tab a second time with a message, since its status line is
// empty without one.
std::vector<AppState> deviceStates() {
    return {{.tab = Tab::device},
            {.tab = Tab::connection},
            {.tab = Tab::connection, .message = {texts::MessageId::saved}},
            {.tab = Tab::software}};
}

TEST(Screens, EveryElementHasAKeyOfItsOwn) {
    // The set starts empty for each state, so a key may come back on another screen but not twice
    // on the same one. The insert answers false for a key already there, and the failure then
    // names it.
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
    // One row is one installer screen: the heading it must show, the key and action of its primary
    // button, and whether a cancel button exists.
    struct Row {
        AppState state;
        const char* heading;
        const char* primaryKey;
        Action primaryAction;
        bool cancel;
    };
    // Cancel is expected up to confirm and gone from installing on. Done appears twice because an
    // installation already present changes the heading but neither the button nor its action.
    const Row rows[] = {
        {{.page = Step::welcome}, "欢迎使用安装向导", "next", action::Next{}, true},
        {{.page = Step::connection}, "选择连接方式", "next", action::Next{}, true},
        {{.page = Step::confirm}, "准备安装", "install", action::StartPackage{}, true},
        {{.page = Step::installing},
         "正在安装设备软件",
         "openPackage",
         action::OpenPackage{},
         false},
        {{.page = Step::done}, "安装完成", "openInstalled", action::OpenInstalled{}, false},
        {{.page = Step::done, .alreadyInstalled = true},
         "当前版本已安装",
         "openInstalled",
         action::OpenInstalled{},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.heading);
        const std::vector<Element> elements = screenOf(installer, row.state);
        const Element* heading = find(elements, "heading");
        // A fatal assertion, because the lines after it dereference the pointer; a missing element
        // ends the whole test here, remaining rows included.
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->text, row.heading);
        EXPECT_EQ(heading->role, Role::heading);
        EXPECT_EQ(heading->frame, (Frame{278, 151, 460, 40}));

        // Counting the primaries and then checking the one found by key work together: with a
        // count of 1, the expected button is the only primary on the screen.
        int primaries = 0;
        for (const Element& element : elements)
            primaries += element.primary ? 1 : 0;
        EXPECT_EQ(primaries, 1);
        const Element* primary = find(elements, row.primaryKey);
        ASSERT_NE(primary, nullptr);
        EXPECT_TRUE(primary->primary);
        EXPECT_EQ(primary->action, row.primaryAction);
        EXPECT_EQ(find(elements, "cancel") != nullptr, row.cancel);

        // All five labels must be on each page, with only the page's own step marked. On confirm,
        // the confirm label is red and semibold, and the other four are regular in the secondary
        // colour.
        for (Step step : allSteps) {
            const Element* label = find(elements, "step." + std::to_string(indexOf(step)));
            ASSERT_NE(label, nullptr);
            const bool current = step == row.state.page;
            EXPECT_EQ(label->current, current);
            EXPECT_EQ(label->colour, current ? red : secondaryLabel);
            EXPECT_EQ(label->weight, current ? Weight::semibold : Weight::regular);
        }
    }
}

TEST(Screens, TextsCarryTheModelTheConnectionAndTheLocation) {
    // Picks one element by key and compares its whole text. The identity is held by reference,
    // which works because both identities live at namespace scope.
    struct Row {
        const Identity& identity;
        AppState state;
        const char* key;
        const char* text;
    };
    // KALDERIS_VERSION is a string literal joined to its neighbours at compile time, so the
    // expected texts follow the version being built. Rows with an empty state rely on AppState's
    // defaults, for elements such as the subtitle, the caption and the footer.
    const Row rows[] = {
        {installer, {.page = Step::welcome}, "body", "本程序将安装 KALDERIS R460 的设备设置软件。"},
        {installer,
         {.page = Step::confirm, .connection = Connection::network},
         "body",
         "设备型号：KALDERIS R460\n软件版本：" KALDERIS_VERSION "\n连接选择：网络连接"},
        {installer,
         {.page = Step::done, .connection = Connection::usb},
         "note",
         "连接选择：USB 连接\n可从“应用程序”打开设备设置工具。"},
        {installer, {.page = Step::installing}, "message", "等待系统安装程序完成文件安装…"},
        {installer,
         {.page = Step::done,
          .message = {texts::MessageId::choiceNotStored,
                      {},
                      {{"connection", texts::TextId::connectionNetwork}}}},
         "message",
         "无法把连接选择“网络连接”保存为设置偏好。"},
        {installer, {}, "subtitle", "KALDERIS R460 · 设备软件安装"},
        {device, {}, "subtitle", "KALDERIS T580 · 设备设置工具"},
        {device, {}, "footer", "版本 " KALDERIS_VERSION},
        {device,
         {.tab = Tab::device},
         "body",
         "设备型号：KALDERIS "
         "T580\n连接选择：稍后配置\n设备连接：待确认\n软件版本：" KALDERIS_VERSION},
        {device,
         {.tab = Tab::software},
         "body",
         "KALDERIS T580 设备设置工具\n版本：" KALDERIS_VERSION "\n运行平台：macOS\n安装位置："
         "/Applications/KALDERIS T580.app"},
        {device, {}, "product", "KALDERIS T580"},
        {device, {}, "caption", "设备设置工具"},
        {installer, {}, "caption", "设备软件安装套件"},
    };
    for (const Row& row : rows) {
        // Adds the row's expected text to a failure report, since the assertions in the loop share
        // the same source lines for all rows.
        SCOPED_TRACE(row.text);
        const std::vector<Element> elements = screenOf(row.identity, row.state);
        const Element* element = find(elements, row.key);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->text, row.text);
    }
}

TEST(Screens, StatusLinesAreNotificationsOnlyWhenTheyHaveText) {
    // Pairs the status line's text with the role it must have, which decides whether it counts as
    // a notification.
    struct Row {
        const Identity& identity;
        AppState state;
        Role role;
        const char* text;
    };
    // A message in the state is what turns the line into a notification in these rows. The waiting
    // text on installing is not empty, yet it stays Role::text because no message is set; the
    // connection tab without a message keeps its line, with empty text.
    const Row rows[] = {
        {installer, {.page = Step::installing}, Role::text, "等待系统安装程序完成文件安装…"},
        {installer,
         {.page = Step::installing, .message = {texts::MessageId::packageNotOpened}},
         Role::notification,
         "无法打开安装文件，请重新打开此安装包。"},
        {device, {.tab = Tab::connection}, Role::text, ""},
        {device,
         {.tab = Tab::connection, .message = {texts::MessageId::saved}},
         Role::notification,
         "连接偏好已保存。"},
        {device,
         {.tab = Tab::connection, .message = {texts::MessageId::notSaved}},
         Role::notification,
         "无法保存连接偏好。"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::vector<Element> elements = screenOf(row.identity, row.state);
        const Element* line = find(elements, "message");
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->role, row.role);
        EXPECT_EQ(line->text, row.text);
    }
    // Without a message, done leaves the element out altogether, unlike the connection tab, which
    // keeps an empty line under the same key.
    const Element* done = find(screenOf(installer, {.page = Step::done}), "message");
    EXPECT_EQ(done, nullptr) << "the last step has a line only for a choice not stored";
}

// What a reader is told when a screen arrives: its heading and place, then the texts it shows in
// reading order, without the frame, the step strip, the buttons or a status line told by itself.
TEST(Screens, AnArrivingScreenIsToldByItsHeadingPlaceAndText) {
    // `told` is the complete expected Arrival, compared as a whole, so an extra text fails just as
    // a missing one does.
    struct Row {
        const Identity& identity;
        AppState state;
        Arrival told;
    };
    // The first row shows two body texts joined by a line break. The other two have a message in
    // their state, and its words must be absent from the expected content.
    const Row rows[] = {
        {installer,
         {.page = Step::welcome},
         {"欢迎使用安装向导", "第 1 步，共 5 步：欢迎", "第 1 步，共 5 步：欢迎",
          "本程序将安装 KALDERIS R460 的设备设置软件。\n请先关闭正在运行的 KALDERIS "
          "软件，再继续安装。"}},
        {installer,
         {.page = Step::installing, .message = {texts::MessageId::packageNotOpened}},
         {"正在安装设备软件", "第 4 步，共 5 步：安装", "第 4 步，共 5 步：安装",
          "请在系统安装程序中完成安装。"}},
        {device,
         {.tab = Tab::connection, .message = {texts::MessageId::saved}},
         {"连接设置", "第 2 个标签页，共 3 个：连接设置", "第 2 个标签页，共 3 个",
          "选择此工具保存的连接偏好。"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.told.place);
        EXPECT_EQ(arrival({row.state, row.identity, "/Applications/KALDERIS T580.app"}), row.told);
    }
    // The summary that a person checks before installing carries what will happen.
    const Arrival confirm =
        arrival({{.page = Step::confirm, .connection = Connection::network}, installer, ""});
    // Searches for fragments instead of comparing the whole summary, so its wording and order may
    // change as long as model, connection and version stay in it.
    for (const char* words : {"KALDERIS R460", "网络连接", KALDERIS_VERSION})
        EXPECT_NE(confirm.content.find(words), std::string::npos) << words;
}

TEST(Screens, SelectionsShowTheStateAndSendTheirAction) {
    const std::vector<Element> connection =
        screenOf(installer, {.page = Step::connection, .connection = Connection::network});
    const Element* radios = find(connection, "connection");
    ASSERT_NE(radios, nullptr);
    EXPECT_EQ(radios->kind, ElementKind::radioGroup);
    EXPECT_EQ(radios->choices, (std::vector<std::string>{"USB 连接", "网络连接", "稍后配置"}));
    // Counted from zero: network is the second of the three choices, so the selected index is 1.
    EXPECT_EQ(radios->selected, 1);
    // Runs parallel to `choices`: the action at an index belongs to the label at that index.
    // Reordering one list without the other would make a button select a different connection.
    EXPECT_EQ(radios->choiceActions,
              (std::vector<Action>{action::SelectConnection{Connection::usb},
                                   action::SelectConnection{Connection::network},
                                   action::SelectConnection{Connection::later}}));
    // Only the group's position is fixed here; its width and height are left open.
    EXPECT_EQ(radios->frame.x, 282);
    EXPECT_EQ(radios->frame.y, 277);

    // The strip must be the same on all three tabs, labels and actions alike, with only the
    // selected index following the tab shown.
    for (Tab tab : {Tab::device, Tab::connection, Tab::software}) {
        SCOPED_TRACE(indexOf(tab));
        const std::vector<Element> elements = screenOf(device, {.tab = tab});
        const Element* tabs = find(elements, "tabs");
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->kind, ElementKind::segmentedControl);
        EXPECT_EQ(tabs->choices, (std::vector<std::string>{"设备信息", "连接设置", "软件信息"}));
        EXPECT_EQ(tabs->selected, static_cast<std::int64_t>(indexOf(tab)));
        EXPECT_EQ(tabs->choiceActions, (std::vector<Action>{action::SelectTab{Tab::device},
                                                            action::SelectTab{Tab::connection},
                                                            action::SelectTab{Tab::software}}));
        EXPECT_EQ(tabs->role, Role::pageTabList);
    }
}

// Neither a picture nor a progress bar has words of its own to read out, so the accessible name is
// what assistive technology can announce. The bar's name is the same wording as the heading of its
// step.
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
