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

struct WalkWords;

class InstallerOnTheBus : public WindowOnTheBus {
  protected:
    void walkToTheErrorLine(const WalkWords& words);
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

// What the walk below hears, in one language.
struct WalkWords {
    test::Environment locale;
    std::string title, start, cancel, next, install, openInstaller;
    std::string welcome, connection, confirm, installing;
    std::string heading, picture, group, later, network, progress, error;
};

const WalkWords chineseWalk{{},
                            "KALDERIS R460 安装程序",
                            "开始设置",
                            "取消",
                            "下一步",
                            "安装",
                            "打开系统安装程序",
                            "第 1 步，共 5 步：欢迎",
                            "第 2 步，共 5 步：连接方式",
                            "第 3 步，共 5 步：安装确认",
                            "第 4 步，共 5 步：安装",
                            "选择连接方式",
                            "打印机",
                            "连接方式",
                            "稍后配置",
                            "网络连接",
                            "正在安装设备软件",
                            "无法打开安装文件，请重新打开此安装包。"};

// A person whose desktop asks for English hears every name, place and line in English.
const WalkWords englishWalk{{{"LANGUAGE", "en_GB:en"}, {"LANG", "en_GB.UTF-8"}, {"LC_ALL", ""}},
                            "KALDERIS R460 Installer",
                            "Start Setup",
                            "Cancel",
                            "Next",
                            "Install",
                            "Open System Installer",
                            "Step 1 of 5: Welcome",
                            "Step 2 of 5: Connection",
                            "Step 3 of 5: Confirmation",
                            "Step 4 of 5: Installation",
                            "Choose a Connection",
                            "Printer",
                            "Connection",
                            "Set up later",
                            "Network connection",
                            "Installing the Device Software",
                            "The installation file cannot be opened. Open this package again."};

// The installer walked by keyboard from its first step to the error line of a package that cannot
// be opened, in the words of one language.
void InstallerOnTheBus::walkToTheErrorLine(const WalkWords& words) {
    if (fs::exists(fs::path("/Applications") / (std::string(productName) + ".app")))
        GTEST_SKIP() << "/Applications holds a device settings tool: the installer would finish "
                        "at once instead of showing the error line";
    const auto program = start(words.locale);

    const std::vector<Accessible> welcome = reader->window();
    ASSERT_FALSE(welcome.empty());
    EXPECT_EQ(welcome.front().name, words.title);
    step("", "push button", words.start, words.welcome);
    step("Tab", "push button", words.cancel, words.welcome);
    step("Tab", "push button", words.start, words.welcome);
    step("Return", "push button", words.next, words.connection);

    const std::vector<Accessible> connection = reader->window();
    EXPECT_TRUE(findObject(connection, "heading", words.heading));
    EXPECT_TRUE(findObject(connection, "image", words.picture));
    EXPECT_TRUE(findObject(connection, "panel", words.group)) << "the radio group's name";

    step("Tab", "radio button", words.later, words.connection);
    EXPECT_TRUE(reader->focused()->has("checked"));
    step("Up", "radio button", words.network, words.connection);
    EXPECT_TRUE(reader->focused()->has("checked"));
    step("Return", "push button", words.install, words.confirm);

    // The package cannot be opened: the error line is spoken the moment it appears.
    reader->clearEvents();
    ASSERT_TRUE(test::ScreenReaderTest::press("Return"));
    const auto heard = reader->waitForEvent(
        "object:state-changed:showing", [&words](const test::AccessibilityEvent& event) {
            return event.detail1 == 1 && event.role == "notification" && event.name == words.error;
        });
    EXPECT_TRUE(heard) << "the reader never heard the error line";
    // Then the focus, on the button that stays: not on one of the step that the error line
    // replaced at once.
    EXPECT_TRUE(reader->waitForEvent("focus:", named(words.openInstaller)))
        << "the reader never heard where the focus is";
    const std::vector<Accessible> installing = reader->window();
    ASSERT_FALSE(installing.empty());
    EXPECT_EQ(installing.front().description, words.installing);
    EXPECT_TRUE(findObject(installing, "progress bar", words.progress));
    const std::optional<Accessible> focused = reader->focused();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->name, words.openInstaller);
}

TEST_F(InstallerOnTheBus, AKeyboardWalkFromTheFirstStepToTheErrorLine) {
    walkToTheErrorLine(chineseWalk);
}

TEST_F(InstallerOnTheBus, InEnglishTheWalkIsHeardInEnglish) {
    walkToTheErrorLine(englishWalk);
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
