// The package installer's window as a screen reader meets it, used by keyboard alone.
#include "support/bundle_fixture.h"
#include "support/screen_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Accessible;
using ::testing::ElementsAre;

constexpr const char* kName = "kalderis-package-installer";
const std::string kBundle = "KALDERIS R460.app";

std::vector<std::string> rolesAndNames(const std::vector<Accessible>& objects) {
    std::vector<std::string> seen;
    for (const Accessible& object : objects)
        seen.push_back(object.role + ": " + object.name);
    return seen;
}

// An object of `role` became showing.
auto shown(const std::string& role) {
    return [role](const test::AccessibilityEvent& event) {
        return event.role == role && event.detail1 == 1;
    };
}

class PackageInstallerOnTheBus : public test::ScreenReaderTest {
  protected:
    // Starts the installer on the build's Driver.pkg, waits for its window on the bus and gives
    // it the keyboard.
    std::unique_ptr<test::Program> start() {
        fs::create_directories(target);
        auto program = std::make_unique<test::Program>(
            test::builtPackageInstaller(),
            std::vector<std::string>{
                "--target", target.string(),
                (test::builtInstallerBundle() / "Contents/Resources/Driver.pkg").string()},
            accessibleEnvironment(), test::kErrorsShown);
        EXPECT_TRUE(reader->waitForApplication(kName));
        EXPECT_TRUE(focusWindow(kName));
        return program;
    }

    // Every object of the window is on screen and says something: nothing hidden is left in
    // the tree at 0 × 0, and no empty label.
    void expectOnlyWhatIsShown() {
        for (const Accessible& object : reader->window()) {
            SCOPED_TRACE(object.role + ": " + object.name);
            EXPECT_TRUE(object.has("showing"));
            EXPECT_GT(object.width, 0);
            EXPECT_GT(object.height, 0);
            EXPECT_FALSE(object.name.empty());
        }
    }

    fs::path target = temp / "Applications";
};

TEST_F(PackageInstallerOnTheBus, TheWindowIsADialogNamedByItsTitleAndShowsWhatItSays) {
    const auto program = start();

    const std::vector<Accessible> objects = reader->window();
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects[0].role, "dialog");
    EXPECT_EQ(objects[0].name, "安装 " + kBundle);
    const std::vector<std::string> seen = rolesAndNames(objects);
    EXPECT_TRUE(std::ranges::count(seen, "push button: 安装"));
    EXPECT_TRUE(std::ranges::count(seen, "push button: 取消"));
    EXPECT_FALSE(std::ranges::count(seen, "push button: 关闭"));
    expectOnlyWhatIsShown();
}

// Return installs whichever button has the focus, Escape closes before anything is installed;
// the reader hears each step.
TEST_F(PackageInstallerOnTheBus, ReturnInstallsAndTheOutcomeIsHeard) {
    const auto program = start();
    const auto first = reader->focused();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->role + ": " + first->name, "push button: 安装");
    const auto moved = pressAndWaitFor("Tab", "focus:");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->role + ": " + moved->name, "push button: 取消");

    reader->clearEvents();
    ASSERT_TRUE(press("Return"));
    const auto progress =
        reader->waitForEvent("object:state-changed:showing", shown("progress bar"));
    ASSERT_TRUE(progress) << "no progress bar showed";
    EXPECT_EQ(progress->name, "正在安装…");
    const auto closeButton =
        reader->waitForEvent("object:state-changed:showing", shown("push button"), 20s);
    ASSERT_TRUE(closeButton);
    EXPECT_EQ(closeButton->name, "关闭");

    const std::vector<Accessible> objects = reader->window();
    ASSERT_FALSE(objects.empty());
    EXPECT_THAT(rolesAndNames(objects), ElementsAre("dialog: 安装 " + kBundle, "label: 安装成功",
                                                    "label: “" + kBundle + "”已安装到“" +
                                                        (target / kBundle).string() + "”。",
                                                    "push button: 关闭"));
    expectOnlyWhatIsShown();
    ASSERT_TRUE(press("Return"));
    EXPECT_EQ(program->waitForExit(10s), 0);
    EXPECT_TRUE(fs::exists(target / kBundle));
}

TEST_F(PackageInstallerOnTheBus, EscapeBeforeInstallingClosesLikeCancel) {
    const auto program = start();

    ASSERT_TRUE(press("Escape"));

    EXPECT_EQ(program->waitForExit(10s), 1);
    EXPECT_TRUE(fs::is_empty(target));
}

} // namespace
} // namespace kalderis
