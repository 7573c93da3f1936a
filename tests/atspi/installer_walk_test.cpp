// The installer walked by keyboard alone from its first step to the package hand-off, as a
// screen reader hears it: where the focus is after each key, what each element is called, which
// step the window says it shows, and the error line the moment it appears.
#include "support/bundle_fixture.h"
#include "support/screen_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Accessible;

constexpr const char* productName = "KALDERIS R460";
constexpr const char* windowClass = "com.kalderis.r460.setup";

const Accessible* findObject(const std::vector<Accessible>& objects, const std::string& role,
                             const std::string& name) {
    auto found = std::ranges::find_if(objects, [&](const Accessible& object) {
        return object.role == role && object.name == name;
    });
    return found != objects.end() ? &*found : nullptr;
}

class InstallerOnTheBus : public test::ScreenReaderTest {
  protected:
    // A copy of the built installer without its package, so that the hand-off fails and the
    // error line appears; it runs with a home of the test's own.
    std::unique_ptr<test::Program> start() {
        const fs::path bundle = temp / "KALDERIS R460 Installer.app";
        fs::copy(test::builtInstallerBundle(), bundle, fs::copy_options::recursive);
        fs::remove(bundle / "Contents/Resources/Driver.pkg");
        auto program =
            std::make_unique<test::Program>(bundle / "Contents/MacOS/kalderis",
                                            std::vector<std::string>{}, accessibleEnvironment());
        EXPECT_TRUE(reader->waitForApplication(productName));
        EXPECT_TRUE(focusWindow(windowClass));
        return program;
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
    const std::vector<Accessible> installing = reader->window();
    ASSERT_FALSE(installing.empty());
    EXPECT_EQ(installing.front().description, "第 4 步，共 5 步：安装");
    EXPECT_TRUE(findObject(installing, "progress bar", "正在安装设备软件"));
    const std::optional<Accessible> focused = reader->focused();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->name, "打开系统安装程序");
}

} // namespace
} // namespace kalderis
