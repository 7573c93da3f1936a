// The installer walked by keyboard alone from its first step to the package hand-off, as a
// screen reader hears it: where the focus is after each key, what each element is called, which
// step the window says it shows, and the error line the moment it appears. And what one key is
// heard as: a new step or tab once, with its heading, before the focus; a choice as the choice
// alone, in a handful of events rather than every widget the window rebuilds.
#include "support/bundle_fixture.h"
#include "support/screen_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Accessible;

constexpr const char* productName = "KALDERIS R460";
constexpr const char* windowClass = "com.kalderis.r460.setup";

using test::AccessibilityEvent;

const Accessible* findObject(const std::vector<Accessible>& objects, const std::string& role,
                             const std::string& name) {
    auto found = std::ranges::find_if(objects, [&](const Accessible& object) {
        return object.role == role && object.name == name;
    });
    return found != objects.end() ? &*found : nullptr;
}

// The most events one key may send: an arrow in the connection choices, and a new step or tab.
constexpr std::size_t choiceEvents = 12;
constexpr std::size_t screenEvents = 40;

std::function<bool(const AccessibilityEvent&)> named(const std::string& name) {
    return [name](const AccessibilityEvent& event) { return event.name == name; };
}

std::size_t count(const std::vector<AccessibilityEvent>& events, const std::string& type,
                  const std::string& name, int detail1) {
    return std::ranges::count_if(events, [&](const AccessibilityEvent& event) {
        return event.type == type && event.name == name && event.detail1 == detail1;
    });
}

// Where in `events` the first event of `type` from an object named `name` is.
std::size_t indexOf(const std::vector<AccessibilityEvent>& events, const std::string& type,
                    const std::string& name) {
    const auto found = std::ranges::find_if(events, [&](const AccessibilityEvent& event) {
        return event.type == type && event.name == name;
    });
    return static_cast<std::size_t>(found - events.begin());
}

class WindowOnTheBus : public test::ScreenReaderTest {
  protected:
    // The program in the session's locale, or in `locale` where given.
    std::unique_ptr<test::Program> start(const fs::path& bundle, const std::string& windowClass,
                                         const test::Environment& locale = {}) {
        test::Environment environment = accessibleEnvironment();
        for (const auto& [name, value] : locale)
            environment[name] = value;
        auto program = std::make_unique<test::Program>(bundle / "Contents/MacOS/kalderis",
                                                       std::vector<std::string>{}, environment);
        EXPECT_TRUE(reader->waitForApplication(productName));
        EXPECT_TRUE(focusWindow(windowClass));
        return program;
    }

    // Everything the reader heard of `key`, in order, up to the focus arriving on `focused`. A
    // Tab pressed after it, to `next`, is heard only as the focus leaving, arriving and its focus
    // event, after all that the key caused: so nothing that came late is missed.
    std::vector<AccessibilityEvent> hear(const std::string& key, const std::string& focused,
                                         const std::string& next) {
        reader->clearEvents();
        const std::size_t start = reader->events().size();
        if (!press(key) || !reader->waitForEvent("focus:", named(focused))) {
            ADD_FAILURE() << "no focus on " << focused << " after " << key;
            return {};
        }
        if (!press("Tab") || !reader->waitForEvent("focus:", named(next))) {
            ADD_FAILURE() << "no focus on " << next << " after Tab";
            return {};
        }
        std::vector<AccessibilityEvent> heard = reader->events();
        heard.erase(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(start));
        const std::size_t arrived = indexOf(heard, "object:state-changed:focused", next);
        if (arrived == 0 || arrived >= heard.size() ||
            heard[arrived - 1].type != "object:state-changed:focused" ||
            heard[arrived - 1].name != focused) {
            ADD_FAILURE() << "the Tab's events are not the focus leaving " << focused
                          << " and arriving on " << next;
            return {};
        }
        heard.resize(arrived - 1);
        return heard;
    }
};

using DeviceToolOnTheBus = WindowOnTheBus;

class InstallerOnTheBus : public WindowOnTheBus {
  protected:
    // A copy of the built installer without its package, so that the hand-off fails and the
    // error line appears; it runs with a home of the test's own.
    std::unique_ptr<test::Program> start(const test::Environment& locale = {}) {
        const fs::path bundle = temp / "KALDERIS R460 Installer.app";
        fs::copy(test::builtInstallerBundle(), bundle, fs::copy_options::recursive);
        fs::remove(bundle / "Contents/Resources/Driver.pkg");
        return WindowOnTheBus::start(bundle, windowClass, locale);
    }

    // One key, then where the focus went and what the window says it shows. The focus event
    // may reach the reader before or after an earlier one, so the reader is asked until the
    // focus is where it should be or the time is up.
    void step(const std::string& key, const std::string& role, const std::string& name,
              const std::string& description) {
        SCOPED_TRACE("after " + key);
        if (!key.empty()) {
            ASSERT_TRUE(pressAndWaitFor(key, "object:state-changed:focused"));
        }
        std::optional<Accessible> focused;
        const auto end = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            focused = reader->focused();
            if ((focused && focused->name == name) || std::chrono::steady_clock::now() >= end)
                break;
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(focused);
        EXPECT_EQ(focused->role, role);
        EXPECT_EQ(focused->name, name);
        const std::vector<Accessible> window = reader->window();
        ASSERT_FALSE(window.empty());
        EXPECT_EQ(window.front().description, description);
    }
};

TEST_F(InstallerOnTheBus, AKeyboardWalkFromTheFirstStepToTheErrorLine) {
    if (fs::exists(fs::path("/Applications") / (std::string(productName) + ".app")))
        GTEST_SKIP() << "/Applications holds a device settings tool: the installer would finish "
                        "at once instead of showing the error line";
    const auto program = start();

    step("", "push button", "开始设置", "第 1 步，共 5 步：欢迎");
    step("Tab", "push button", "取消", "第 1 步，共 5 步：欢迎");
    step("Tab", "push button", "开始设置", "第 1 步，共 5 步：欢迎");
    step("Return", "push button", "下一步", "第 2 步，共 5 步：连接方式");

    const std::vector<Accessible> connection = reader->window();
    EXPECT_TRUE(findObject(connection, "heading", "选择连接方式"));
    EXPECT_TRUE(findObject(connection, "image", "打印机"));
    EXPECT_TRUE(findObject(connection, "panel", "连接方式")) << "the radio group's name";

    step("Tab", "radio button", "稍后配置", "第 2 步，共 5 步：连接方式");
    EXPECT_TRUE(reader->focused()->has("checked"));
    step("Up", "radio button", "网络连接", "第 2 步，共 5 步：连接方式");
    EXPECT_TRUE(reader->focused()->has("checked"));
    step("Return", "push button", "安装", "第 3 步，共 5 步：安装确认");

    // The package cannot be opened: the error line is spoken the moment it appears.
    reader->clearEvents();
    ASSERT_TRUE(test::ScreenReaderTest::press("Return"));
    const std::string error = "无法打开安装文件，请重新打开此安装包。";
    const auto heard = reader->waitForEvent(
        "object:state-changed:showing", [&error](const test::AccessibilityEvent& event) {
            return event.detail1 == 1 && event.role == "notification" && event.name == error;
        });
    EXPECT_TRUE(heard) << "the reader never heard the error line";
    // Then the focus, on the button that stays: not on one of the step that the error line
    // replaced at once.
    EXPECT_TRUE(reader->waitForEvent("focus:", [](const test::AccessibilityEvent& event) {
        return event.name == "打开系统安装程序";
    })) << "the reader never heard where the focus is";
    const std::vector<Accessible> installing = reader->window();
    ASSERT_FALSE(installing.empty());
    EXPECT_EQ(installing.front().description, "第 4 步，共 5 步：安装");
    EXPECT_TRUE(findObject(installing, "progress bar", "正在安装设备软件"));
    const std::optional<Accessible> focused = reader->focused();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->name, "打开系统安装程序");
}

// A person whose desktop asks for English walks the same way and hears every name, place and line
// in English.
TEST_F(InstallerOnTheBus, InEnglishTheWalkIsHeardInEnglish) {
    if (fs::exists(fs::path("/Applications") / (std::string(productName) + ".app")))
        GTEST_SKIP() << "/Applications holds a device settings tool: the installer would finish "
                        "at once instead of showing the error line";
    const auto program = start({{"LANGUAGE", "en_GB:en"}, {"LANG", "en_GB.UTF-8"}, {"LC_ALL", ""}});

    const std::vector<Accessible> welcome = reader->window();
    ASSERT_FALSE(welcome.empty());
    EXPECT_EQ(welcome.front().name, "KALDERIS R460 Installer");
    step("", "push button", "Start Setup", "Step 1 of 5: Welcome");
    step("Tab", "push button", "Cancel", "Step 1 of 5: Welcome");
    step("Tab", "push button", "Start Setup", "Step 1 of 5: Welcome");
    step("Return", "push button", "Next", "Step 2 of 5: Connection");

    const std::vector<Accessible> connection = reader->window();
    EXPECT_TRUE(findObject(connection, "heading", "Choose a Connection"));
    EXPECT_TRUE(findObject(connection, "image", "Printer"));
    EXPECT_TRUE(findObject(connection, "panel", "Connection")) << "the radio group's name";

    step("Tab", "radio button", "Set up later", "Step 2 of 5: Connection");
    step("Up", "radio button", "Network connection", "Step 2 of 5: Connection");
    EXPECT_TRUE(reader->focused()->has("checked"));
    step("Return", "push button", "Install", "Step 3 of 5: Confirmation");

    reader->clearEvents();
    ASSERT_TRUE(test::ScreenReaderTest::press("Return"));
    const std::string error = "The installation file cannot be opened. Open this package again.";
    EXPECT_TRUE(reader->waitForEvent("object:state-changed:showing",
                                     [&error](const test::AccessibilityEvent& event) {
                                         return event.detail1 == 1 &&
                                                event.role == "notification" && event.name == error;
                                     }))
        << "the reader never heard the error line";
    EXPECT_TRUE(reader->waitForEvent("focus:", named("Open System Installer")));
    const std::vector<Accessible> installing = reader->window();
    ASSERT_FALSE(installing.empty());
    EXPECT_EQ(installing.front().description, "Step 4 of 5: Installation");
    EXPECT_TRUE(findObject(installing, "progress bar", "Installing the Device Software"));
}

// Return on the first step: the reader hears the new step once, its heading and the step it is,
// before the control the focus lands on; an arrow in the choices then tells the choice alone.
TEST_F(InstallerOnTheBus, ANewStepIsAnnouncedOnceAndAChoiceIsToldAlone) {
    const auto program = start();

    const auto step = hear("Return", "下一步", "稍后配置");
    EXPECT_LE(step.size(), screenEvents);
    EXPECT_EQ(count(step, "object:state-changed:showing", "选择连接方式", 1), 1u)
        << "the new step's heading, announced once";
    const std::size_t announced = indexOf(step, "object:state-changed:showing", "选择连接方式");
    ASSERT_LT(announced, step.size());
    EXPECT_EQ(step[announced].role, "notification");
    EXPECT_LT(announced, indexOf(step, "focus:", "下一步")) << "the step before the focus";
    EXPECT_EQ(count(step, "object:state-changed:selected", "欢迎", 0), 1u);
    EXPECT_EQ(count(step, "object:state-changed:selected", "连接方式", 1), 1u);
    const std::vector<Accessible> window = reader->window();
    const Accessible* announcement = findObject(window, "notification", "选择连接方式");
    ASSERT_TRUE(announcement);
    EXPECT_EQ(
        announcement->description,
        "第 2 步，共 5 步：连接方式\n选择准备使用的连接方式。此选项会保存为设备软件的设置偏好。")
        << "the step, then what it says";

    const auto choice = hear("Up", "网络连接", "取消");
    EXPECT_LE(choice.size(), choiceEvents);
    EXPECT_EQ(count(choice, "object:state-changed:checked", "稍后配置", 0), 1u)
        << "the radio that is no longer chosen says so";
    EXPECT_EQ(count(choice, "object:state-changed:checked", "网络连接", 1), 1u);
    EXPECT_EQ(std::ranges::count(choice, "object:state-changed:showing", &AccessibilityEvent::type),
              0)
        << "a choice shows and hides nothing";
}

// An arrow on the tab selector: the focus says the new tab, the announcement its place and what it
// says; its page tab is selected, the tab left deselected, and the tab that stays unselected says
// nothing.
TEST_F(DeviceToolOnTheBus, ANewTabIsAnnouncedAndAnUntouchedTabSaysNothing) {
    const auto program = start(test::builtDeviceBundle(), "com.kalderis.r460.center");
    const auto tabs = pressAndWaitFor("Tab", "focus:");
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->name, "设备信息");

    const auto tab = hear("Right", "连接设置", "稍后配置");
    EXPECT_LE(tab.size(), screenEvents);
    // The segment with the focus says the tab's name; the announcement says its place after it.
    const std::string place = "第 2 个标签页，共 3 个";
    EXPECT_EQ(count(tab, "object:state-changed:showing", place, 1), 1u);
    EXPECT_LT(indexOf(tab, "focus:", "连接设置"),
              indexOf(tab, "object:state-changed:showing", place));
    EXPECT_EQ(count(tab, "object:state-changed:showing", "连接设置", 1), 0u)
        << "the tab's name is said once, by the focus";
    EXPECT_EQ(count(tab, "object:state-changed:selected", "设备信息", 0), 1u);
    EXPECT_EQ(count(tab, "object:state-changed:selected", "连接设置", 1), 1u);
    EXPECT_EQ(std::ranges::count(tab, "软件信息", &AccessibilityEvent::name), 0)
        << "the third tab did not change";
    EXPECT_EQ(std::ranges::count_if(tab,
                                    [](const AccessibilityEvent& event) {
                                        return event.role == "page tab" &&
                                               event.type == "object:state-changed:checked";
                                    }),
              0);
    const std::vector<Accessible> window = reader->window();
    const Accessible* announcement = findObject(window, "notification", place);
    ASSERT_TRUE(announcement);
    EXPECT_EQ(announcement->description, "选择此工具保存的连接偏好。");
}

// In English the tab is announced with its place and explanation in English.
TEST_F(DeviceToolOnTheBus, InEnglishANewTabIsAnnouncedInEnglish) {
    const auto program = start(test::builtDeviceBundle(), "com.kalderis.r460.center",
                               {{"LANGUAGE", "en"}, {"LANG", "C.UTF-8"}, {"LC_ALL", ""}});
    const auto tabs = pressAndWaitFor("Tab", "focus:");
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->name, "Device Information");

    const auto tab = hear("Right", "Connection Settings", "Set up later");
    const std::string place = "Tab 2 of 3";
    EXPECT_EQ(count(tab, "object:state-changed:showing", place, 1), 1u);
    EXPECT_EQ(count(tab, "object:state-changed:selected", "Connection Settings", 1), 1u);
    const std::vector<Accessible> window = reader->window();
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(window.front().description, "Tab 2 of 3: Connection Settings");
    const Accessible* announcement = findObject(window, "notification", place);
    ASSERT_TRUE(announcement);
    EXPECT_EQ(announcement->description, "Choose the connection preference that this tool saves.");
}

} // namespace
} // namespace kalderis
