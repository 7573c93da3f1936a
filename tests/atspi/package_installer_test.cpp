// The package installer's window as a screen reader meets it, used by keyboard alone.
#include "support/bundle_fixture.h"
#include "support/run_process.h"
#include "support/screen_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Accessible;
using ::testing::ElementsAre;

// The window's X11 class, and the application's name as a screen reader says it.
constexpr const char* kClass = "kalderis-package-installer";
constexpr const char* kName = "KALDERIS R460 软件包安装器";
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

// A push button named `name` got the focus.
auto focusOn(const std::string& name) {
    return [name](const test::AccessibilityEvent& event) {
        return event.role == "push button" && event.name == name && event.detail1 == 1;
    };
}

class PackageInstallerOnTheBus : public test::ScreenReaderTest {
  protected:
    // Starts the installer on the build's Driver.pkg, waits for its window on the bus and gives
    // it the keyboard.
    std::unique_ptr<test::Program> start() {
        fs::create_directories(target);
        return startInto(target);
    }

    // The installer in the session's locale, or in `locale` where given, named `name` on the bus.
    std::unique_ptr<test::Program> startInto(const fs::path& folder,
                                             const test::Environment& locale = {},
                                             const std::string& name = kName) {
        test::Environment environment = accessibleEnvironment();
        for (const auto& [variable, value] : locale)
            environment[variable] = value;
        auto program = std::make_unique<test::Program>(
            test::builtPackageInstaller(),
            std::vector<std::string>{
                "--target", folder.string(),
                (test::builtInstallerBundle() / "Contents/Resources/Driver.pkg").string()},
            environment, test::kErrorsShown);
        EXPECT_TRUE(reader->waitForApplication(name));
        EXPECT_TRUE(focusWindow(kClass));
        return program;
    }

    // What `xdotool` says of the window: e.g. "getwindowname" for its title as the window
    // manager shows it.
    std::string xdotool(const std::string& question) {
        const test::ProcessResult run = test::runProcess(
            "/usr/bin/xdotool",
            {"search", "--onlyvisible", "--class", std::string("^") + kClass + "$", question},
            sessionEnvironment(), temp.path());
        EXPECT_EQ(run.exitStatus, 0) << run.standardError;
        return run.standardOutput;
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

// The reader hears the product as the application and the dialog by its title, described by what
// it installs where; the window manager shows the title as it is, and the printer as its icon.
TEST_F(PackageInstallerOnTheBus, TheWindowIsADialogNamedByItsTitleAndShowsWhatItSays) {
    const auto program = start();

    const std::vector<Accessible> objects = reader->window();
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects[0].role, "dialog");
    EXPECT_EQ(objects[0].name, "安装 " + kBundle);
    EXPECT_EQ(objects[0].description,
              "将把“" + kBundle + "”安装到文件夹“" + target.string() + "”。");
    const std::vector<std::string> seen = rolesAndNames(objects);
    EXPECT_TRUE(std::ranges::count(seen, "push button: 安装"));
    EXPECT_TRUE(std::ranges::count(seen, "push button: 取消"));
    EXPECT_FALSE(std::ranges::count(seen, "push button: 关闭"));
    expectOnlyWhatIsShown();

    EXPECT_EQ(xdotool("getwindowname"), "安装 " + kBundle + "\n");
    const std::string window = xdotool("getwindowfocus");
    const test::ProcessResult icon = test::runProcess(
        "/usr/bin/xprop", {"-id", window.substr(0, window.find('\n')), "_NET_WM_ICON"},
        sessionEnvironment(), temp.path());
    EXPECT_THAT(icon.standardOutput, ::testing::StartsWith("_NET_WM_ICON(CARDINAL) = "))
        << icon.standardError;
}

// A person whose locale asks for English hears the program, the dialog, its buttons and its
// outcome in English.
TEST_F(PackageInstallerOnTheBus, InEnglishEverythingIsHeardInEnglish) {
    fs::create_directories(target);
    const auto program = startInto(target, {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", ""}},
                                   "KALDERIS R460 Package Installer");

    const std::vector<Accessible> objects = reader->window();
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects[0].role, "dialog");
    EXPECT_EQ(objects[0].name, "Install " + kBundle);
    EXPECT_EQ(objects[0].description,
              "“" + kBundle + "” will be installed in the folder “" + target.string() + "”.");
    const std::vector<std::string> seen = rolesAndNames(objects);
    EXPECT_TRUE(std::ranges::count(seen, "push button: Install"));
    EXPECT_TRUE(std::ranges::count(seen, "push button: Cancel"));
    expectOnlyWhatIsShown();

    reader->clearEvents();
    ASSERT_TRUE(press("Return"));
    ASSERT_TRUE(reader->waitForEvent("object:state-changed:focused", focusOn("Close"), 20s))
        << "the focus did not move to Close";
    const auto heard = reader->waitForEvent(
        "object:state-changed:showing", [](const test::AccessibilityEvent& event) {
            return event.role == "notification" && event.detail1 == 1;
        });
    ASSERT_TRUE(heard) << "the outcome was not announced";
    EXPECT_EQ(heard->name,
              "“" + kBundle + "” was installed in “" + (target / kBundle).string() + "”.");
}

struct OutcomeRow {
    const char* name;
    // Where the package goes: the applications folder, or a folder that is not there.
    bool targetExists;
    const char* heading;
    int exitStatus;
};

// After Return on "安装" the reader hears where the focus goes, to "关闭" and never to a disabled
// button, and the outcome's sentence the moment it shows; Return then closes.
TEST_F(PackageInstallerOnTheBus, TheOutcomeIsHeard) {
    const std::vector<OutcomeRow> rows = {
        {"installed", true, "安装成功", 0},
        {"failed", false, "安装失败", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path into = temp / row.name / "Applications";
        if (row.targetExists)
            fs::create_directories(into);
        const std::string sentence =
            row.targetExists ? "“" + kBundle + "”已安装到“" + (into / kBundle).string() + "”。"
                             : "目标文件夹“" + into.string() + "”不存在。";
        const auto program = startInto(into);
        const auto first = reader->focused();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->role + ": " + first->name, "push button: 安装");

        reader->clearEvents();
        ASSERT_TRUE(press("Return"));
        const auto progress =
            reader->waitForEvent("object:state-changed:showing", shown("progress bar"));
        ASSERT_TRUE(progress) << "no progress bar showed";
        EXPECT_EQ(progress->name, "正在安装…");
        ASSERT_TRUE(reader->waitForEvent("object:state-changed:focused", focusOn("关闭"), 20s))
            << "the focus did not move to 关闭";
        const auto heard = reader->waitForEvent(
            "object:state-changed:showing", [&](const test::AccessibilityEvent& event) {
                return event.role == "notification" && event.detail1 == 1;
            });
        ASSERT_TRUE(heard) << "the outcome was not announced";
        EXPECT_EQ(heard->name, sentence);
        for (const auto& event : reader->events()) {
            if (event.type == "object:state-changed:focused" && event.detail1 == 1 &&
                event.role == "push button") {
                EXPECT_TRUE(event.name == "安装" || event.name == "取消" || event.name == "关闭")
                    << event.name;
            }
        }
        const auto focused = reader->focused();
        ASSERT_TRUE(focused);
        EXPECT_EQ(focused->role + ": " + focused->name, "push button: 关闭");
        EXPECT_TRUE(focused->has("enabled"));

        const std::vector<Accessible> objects = reader->window();
        EXPECT_THAT(rolesAndNames(objects),
                    ElementsAre("dialog: 安装 " + kBundle, std::string("label: ") + row.heading,
                                "notification: " + sentence, "push button: 关闭"));
        expectOnlyWhatIsShown();
        ASSERT_TRUE(press("Return"));
        EXPECT_EQ(program->waitForExit(10s), row.exitStatus);
        EXPECT_EQ(fs::exists(into / kBundle), row.targetExists);
    }
}

// Return presses the button that has the focus, as in any dialog: on "取消" it cancels.
TEST_F(PackageInstallerOnTheBus, ReturnOnTheFocusedCancelCancels) {
    const auto program = start();
    const auto moved = pressAndWaitFor("Tab", "focus:");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->role + ": " + moved->name, "push button: 取消");

    ASSERT_TRUE(press("Return"));

    EXPECT_EQ(program->waitForExit(10s), 1);
    EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(PackageInstallerOnTheBus, EscapeBeforeInstallingClosesLikeCancel) {
    const auto program = start();

    ASSERT_TRUE(press("Escape"));

    EXPECT_EQ(program->waitForExit(10s), 1);
    EXPECT_TRUE(fs::is_empty(target));
}

// The X window id that xdotool or xprop prints, in decimal or after "0x", as a number.
unsigned long windowId(const std::string& printed) {
    const std::size_t hexadecimal = printed.find("0x");
    return hexadecimal != std::string::npos
               ? std::stoul(printed.substr(hexadecimal + 2), nullptr, 16)
               : std::stoul(printed);
}

// Opened by the wizard on X11, the dialog is the wizard window's transient, which a window manager
// keeps above it; closed by Escape it ends, although a transient is no window whose closing ends
// Qt's loop by itself.
TEST_F(PackageInstallerOnTheBus, OpenedByTheWizardItIsTheWizardWindowsTransient) {
    const test::Program wizard(test::builtInstallerBundle() / "Contents/MacOS/kalderis",
                               {"--preview-step", "2"}, accessibleEnvironment(),
                               test::kErrorsShown);
    ASSERT_TRUE(reader->waitForApplication("KALDERIS R460"));
    ASSERT_TRUE(focusWindow("com.kalderis.r460.setup"));
    const auto search = [&](const std::string& windowClass) {
        return test::runProcess(
            "/usr/bin/xdotool",
            {"search", "--sync", "--onlyvisible", "--class", "^" + windowClass + "$"},
            sessionEnvironment(), temp.path(), 20s);
    };
    const test::ProcessResult opener = search("com.kalderis.r460.setup");
    ASSERT_EQ(opener.exitStatus, 0);

    ASSERT_TRUE(press("Return")) << "安装 on the confirmation step";
    const test::ProcessResult dialog = search(kClass);
    ASSERT_EQ(dialog.exitStatus, 0) << "the wizard opened no dialog";
    const auto property = [&](const std::string& name) {
        return test::runProcess(
                   "/usr/bin/xprop",
                   {"-id", dialog.standardOutput.substr(0, dialog.standardOutput.find('\n')), name},
                   sessionEnvironment(), temp.path())
            .standardOutput;
    };
    const std::string transientFor = property("WM_TRANSIENT_FOR");
    ASSERT_THAT(transientFor, ::testing::StartsWith("WM_TRANSIENT_FOR(WINDOW): window id # "));
    EXPECT_EQ(windowId(transientFor), windowId(opener.standardOutput));
    const std::string pid = property("_NET_WM_PID");
    ASSERT_THAT(pid, ::testing::StartsWith("_NET_WM_PID(CARDINAL) = "));
    const pid_t dialogProcess = std::stoi(pid.substr(pid.find('=') + 2));

    ASSERT_TRUE(focusWindow(kClass));
    ASSERT_TRUE(press("Escape"));

    // Ended, or ended and not yet reaped by whoever adopted it.
    const auto ended = [dialogProcess] {
        std::ifstream stat("/proc/" + std::to_string(dialogProcess) + "/stat");
        const std::string line(std::istreambuf_iterator<char>(stat), {});
        return kill(dialogProcess, 0) != 0 || line.find(") Z ") != std::string::npos;
    };
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!ended() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(ended()) << "the closed dialog's program did not end";
}

// A Wayland compositor (sway) of the test's own, which gives each new window the focus, as a
// desktop does; it runs as the unprivileged user it insists on, and the programs connect to its
// socket by path. Skipped where sway is missing or the test cannot change user.
class PackageInstallerOverTheWizardOnWayland : public test::ScreenReaderTest {
  protected:
    void SetUp() override {
        test::ScreenReaderTest::SetUp();
        if (IsSkipped())
            return;
        if (!fs::exists("/usr/bin/sway") || !fs::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "sway or setpriv is missing (packages sway and util-linux)";
        if (geteuid() != 0)
            GTEST_SKIP() << "sway refuses root and runs as another user, which only root can start";
        const fs::path runtime = compositorFolder / "runtime";
        fs::create_directories(runtime);
        chmod(compositorFolder.path().c_str(), 0711);
        ASSERT_EQ(chown(runtime.c_str(), kNobody, kNobody), 0);
        chmod(runtime.c_str(), 0700);
        test::writeFile(compositorFolder / "sway.conf", "output HEADLESS-1 resolution 1280x800\n");
        compositor = std::make_unique<test::Program>(
            "/usr/bin/setpriv",
            std::vector<std::string>{"--reuid=65534", "--regid=65534", "--clear-groups", "env",
                                     "-i", "XDG_RUNTIME_DIR=" + runtime.string(),
                                     "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                                     "WLR_RENDERER=pixman", "/usr/bin/sway", "-c",
                                     (compositorFolder / "sway.conf").string()},
            test::Environment{}, test::Streams{}, true);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (socket.empty() && std::chrono::steady_clock::now() < deadline) {
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(runtime, ignored)) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with("wayland-") && !name.ends_with(".lock"))
                    socket = entry.path();
            }
            std::this_thread::sleep_for(50ms);
        }
        if (socket.empty())
            GTEST_SKIP() << "sway did not start";
    }

    test::Environment waylandEnvironment() const {
        test::Environment environment = accessibleEnvironment();
        environment["QT_QPA_PLATFORM"] = "wayland";
        environment["WAYLAND_DISPLAY"] = socket.string();
        return environment;
    }

    // Waits until the reader has heard an event of `type` from a window of `role` since event
    // number `from`.
    bool heard(std::size_t from, const std::string& type, const std::string& role) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            const std::vector<test::AccessibilityEvent> events = reader->events();
            for (std::size_t index = from; index < events.size(); ++index) {
                if (events[index].type == type && events[index].role == role)
                    return true;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
    }

    static constexpr uid_t kNobody = 65534;
    fs::path target = temp / "Applications";
    test::TempFolder compositorFolder{"kalderis-sway"};
    std::unique_ptr<test::Program> compositor;
    fs::path socket;
};

// The package installer's dialog opens over the installer's window and takes the focus: the
// reader hears the installer's window deactivated and the dialog activated, and never the
// installer's window activated on its way out, which would have it say the wrong title.
TEST_F(PackageInstallerOverTheWizardOnWayland, OnlyTheDialogIsHeardActivated) {
    const test::Program wizard(test::builtInstallerBundle() / "Contents/MacOS/kalderis",
                               {"--preview-step", "2"}, waylandEnvironment(), test::kErrorsShown);
    ASSERT_TRUE(reader->waitForApplication("KALDERIS R460"));
    ASSERT_TRUE(heard(0, "window:activate", "frame"))
        << "the installer's window never had the focus";
    const std::size_t before = reader->events().size();

    fs::create_directories(target);
    const test::Program dialog(
        test::builtPackageInstaller(),
        {"--target", target.string(),
         (test::builtInstallerBundle() / "Contents/Resources/Driver.pkg").string()},
        waylandEnvironment(), test::kErrorsShown);
    ASSERT_TRUE(heard(before, "window:activate", "dialog"));
    ASSERT_TRUE(heard(before, "window:deactivate", "frame"));

    const std::vector<test::AccessibilityEvent> events = reader->events();
    for (std::size_t index = before; index < events.size(); ++index) {
        EXPECT_FALSE(events[index].type == "window:activate" && events[index].role == "frame")
            << "the installer's window was heard activated as it lost the focus";
    }
}

} // namespace
} // namespace kalderis
