// The installation as the people who install meet it: a normal user on a machine without
// /Applications, the real pkexec and polkit's real daemon, which answers as a rule says. Each run
// happens in a private copy of this machine (tests/support/private-polkit.sh), so the folder made
// there is never the host's; what the copy holds afterwards is written to a report that outlives
// it. The user's desktop is an X server with a session bus and its accessibility bus, which the
// user runs, and a screen reader on them, which the test runs: it hears the sentence the window
// says and presses the keys a person presses.
#include "package_fixtures.h"
#include "reliability/restricted_process.h"
#include "support/bundle_fixture.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/screen_reader.h"
#include "support/temp_folder.h"
#include "support/x_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPrivateCopy = KALDERIS_PRIVATE_POLKIT;
constexpr const char* kXdotool = "/usr/bin/xdotool";
// polkit's action for a program that pkexec runs from anywhere but the system-wide place.
constexpr const char* kGenericAction = "org.freedesktop.policykit.exec";
constexpr const char* kDialogClass = "kalderis-package-installer";
constexpr const char* kDialogName = "KALDERIS R460 软件包安装器";
constexpr const char* kWizardClass = "com.kalderis.r460.setup";
constexpr const char* kWizardName = "KALDERIS R460";
const std::string kBundle = "KALDERIS R460.app";

// Run in the copy as root after the command: how the copy's applications folder, the tool in it
// and a tool in /srv are owned, "missing" for what is not there. The command's status is the
// script's.
constexpr const char* kReport = R"(report=$1; shift
"$@"; status=$?
for item in /Applications "/Applications/KALDERIS R460.app" "/srv/KALDERIS R460.app"; do
    stat -c '%U:%G %a' "$item" 2>/dev/null || echo missing
done > "$report"
exit $status
)";

// A word of a shell command line, quoted; none here holds a quote.
std::string quoted(const std::string& word) {
    return "'" + word + "'";
}

// A copy of the installer bundle in a folder that any user can read, and the report of a private
// copy of the machine beside it.
class InAPrivateCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "a private copy of the machine with its own polkit daemon needs root";
        for (const char* piece : {"/usr/bin/pkexec", "/usr/lib/polkit-1/polkitd",
                                  "/usr/bin/unshare", "/usr/bin/setpriv", "/usr/bin/dbus-daemon"}) {
            if (!fs::exists(piece))
                GTEST_SKIP() << piece << " is missing (packages pkexec, polkitd, util-linux, dbus)";
        }
        fs::permissions(top.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        fs::copy(test::builtInstallerBundle(), installerApp, fs::copy_options::recursive);
    }

    std::string reported() const { return test::readFile(report); }

    fs::path installer() const {
        return installerApp / "Contents/MacOS/kalderis-package-installer";
    }
    fs::path driverPackage() const { return installerApp / "Contents/Resources/Driver.pkg"; }

    test::TempFolder top;
    const fs::path installerApp = top / "KALDERIS R460 Installer.app";
    const fs::path report = top / "report";
};

// The user's session: an X server, a session bus and the accessibility bus it starts, all the
// user's; a screen reader (tests/atspi/reader.py) that root runs, which the accessibility bus lets
// in.
class AsAUserWithoutApplications : public InAPrivateCopy {
  protected:
    void SetUp() override {
        InAPrivateCopy::SetUp();
        if (IsSkipped())
            return;
        for (const char* piece : {kXdotool, "/usr/libexec/at-spi-bus-launcher"}) {
            if (!fs::exists(piece))
                GTEST_SKIP() << piece << " is missing (packages xdotool, at-spi2-core)";
        }
        if (!server.running())
            GTEST_SKIP() << server.why();
        fs::copy(fs::path(KALDERIS_LSAN_SUPPRESSIONS), top / "lsan-suppressions.txt");
        for (const fs::path& own : {session, home, runtime, bus}) {
            fs::create_directories(own);
            test::giveToNobody(own, fs::perms::owner_all);
        }
        test::giveToNobody(session, fs::perms::owner_all | fs::perms::others_exec);
        ASSERT_NO_FATAL_FAILURE(startBus());
        reader = std::make_unique<test::ScreenReader>(
            test::Environment{{"DISPLAY", server.display()},
                              {"DBUS_SESSION_BUS_ADDRESS", busAddress},
                              {"HOME", top.path().string()}},
            top / "reader");
        if (!reader->running()) {
            if (reader->why().find("No module named") != std::string::npos)
                GTEST_SKIP() << "no screen reader (package python3-pyatspi): " << reader->why();
            FAIL() << reader->why();
        }
    }

    // The session bus, as the user runs it: root may connect too, for the reader. It starts the
    // accessibility bus when first asked, saying that a screen reader runs.
    void startBus() {
        test::writeFile(bus / "services/org.a11y.Bus.service",
                        "[D-BUS Service]\nName=org.a11y.Bus\n"
                        "Exec=/usr/libexec/at-spi-bus-launcher --a11y=1 --screen-reader=1\n");
        test::writeFile(bus / "session.conf",
                        "<busconfig><type>session</type><listen>unix:dir=" + bus.string() +
                            "</listen><servicedir>" + (bus / "services").string() +
                            "</servicedir><policy context=\"default\"><allow user=\"root\"/>"
                            "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        for (const fs::path& file :
             {bus / "services", bus / "services/org.a11y.Bus.service", bus / "session.conf"})
            ASSERT_EQ(chown(file.c_str(), test::nobodyUser(), test::nobodyGroup()), 0);
        int address[2];
        ASSERT_EQ(pipe2(address, O_CLOEXEC), 0);
        daemon = std::make_unique<test::Program>(
            "/usr/bin/setpriv",
            asUser("/usr/bin/dbus-daemon",
                   {"--config-file=" + (bus / "session.conf").string(), "--nofork",
                    "--print-address=3"},
                   /*withBus=*/false),
            test::Environment{}, test::Streams{.error = 2, .extra = address[1]}, true);
        close(address[1]);
        pollfd waiting{address[0], POLLIN, 0};
        char byte = 0;
        while (poll(&waiting, 1, 10000) == 1 && read(address[0], &byte, 1) == 1 && byte != '\n')
            busAddress += byte;
        close(address[0]);
        ASSERT_FALSE(busAddress.empty()) << "the session bus did not start";
    }

    // setpriv's arguments that run `program` as the user "nobody" in the session, with nothing
    // of the test's environment but the sanitizers' options.
    std::vector<std::string> asUser(const fs::path& program, std::vector<std::string> arguments,
                                    bool withBus = true) const {
        std::vector<std::string> words = {
            "--reuid=" + std::to_string(test::nobodyUser()),
            "--regid=" + std::to_string(test::nobodyGroup()),
            "--clear-groups",
            "/usr/bin/env",
            "-i",
            "PATH=/usr/bin:/bin",
            "HOME=" + home.string(),
            "XDG_RUNTIME_DIR=" + runtime.string(),
            "DISPLAY=" + server.display(),
            "QT_QPA_PLATFORM=xcb",
            "LANG=C.UTF-8",
            "LSAN_OPTIONS=suppressions=" + (top / "lsan-suppressions.txt").string() +
                ":fast_unwind_on_malloc=0:print_suppressions=0",
        };
        if (withBus)
            words.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
        words.push_back(program.string());
        words.insert(words.end(), arguments.begin(), arguments.end());
        return words;
    }

    // Runs `program` as the user in a private copy of the machine without /Applications, whose
    // polkit daemon answers `answer` to `action` for the user, in the background.
    std::unique_ptr<test::Program> startInCopy(const std::string& answer, const std::string& action,
                                               const fs::path& program,
                                               std::vector<std::string> arguments) const {
        std::vector<std::string> words = {
            "--answer", answer, "--allow", action, "--without",     "/Applications",   "--",
            "/bin/sh",  "-c",   kReport,   "sh",   report.string(), "/usr/bin/setpriv"};
        const std::vector<std::string> user = asUser(program, std::move(arguments));
        words.insert(words.end(), user.begin(), user.end());
        return std::make_unique<test::Program>(kPrivateCopy, words, test::Environment{},
                                               test::kErrorsShown, true);
    }

    std::string xdotool(const std::vector<std::string>& arguments,
                        std::chrono::milliseconds timeout = 20s) const {
        const test::ProcessResult run = test::runProcess(
            kXdotool, arguments, {{"DISPLAY", server.display()}}, top.path(), timeout);
        EXPECT_EQ(run.exitStatus, 0) << "xdotool";
        return run.standardOutput;
    }

    // Gives the keyboard to the window of that X class once it shows (Xvfb has no window
    // manager), and has the reader ask about its application.
    bool focus(const std::string& windowClass, const std::string& application) {
        xdotool({"search", "--sync", "--onlyvisible", "--class", "^" + windowClass + "$",
                 "windowfocus", "--sync"},
                60s);
        return reader->waitForApplication(application, 30s) &&
               (reader->waitForEvent("focus:", 2s) || reader->focused().has_value());
    }

    void press(const std::string& key) { xdotool({"key", key}); }

    // The focused control's role and name once it is `name`, or as it is after a few seconds.
    std::string focusedOnceNamed(const std::string& name) {
        std::optional<test::Accessible> focused;
        for (const auto end = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
            focused = reader->focused();
            if (focused && focused->name == name)
                break;
        }
        return focused ? focused->role + ": " + focused->name : "nothing";
    }

    // Presses Return on the package installer's "安装" and answers the sentence it then says.
    std::string installAndHear() {
        EXPECT_EQ(focusedOnceNamed("安装"), "push button: 安装");
        reader->clearEvents();
        press("Return");
        const auto said = reader->waitForEvent(
            "object:state-changed:showing",
            [](const test::AccessibilityEvent& event) {
                return event.role == "notification" && event.detail1 == 1;
            },
            90s);
        return said ? said->name : "nothing was said";
    }

    // What an administrator runs instead, as the window words it for this package.
    std::string administratorCommand() const {
        return "sudo " + quoted(installer().string()) + " --confirm --target /Applications " +
               quoted(driverPackage().string());
    }

    test::XServer server;
    const fs::path session = top / "session";
    const fs::path home = session / "home";
    const fs::path runtime = session / "runtime";
    const fs::path bus = session / "bus";
    std::unique_ptr<test::Program> daemon;
    std::string busAddress;
    std::unique_ptr<test::ScreenReader> reader;
};

// The whole way, as a person goes it by keyboard: the wizard's steps, the package installer's
// dialog answered with Return, an administrator's consent that polkit gives, and the wizard's
// last step, whose Return opens the installed tool and ends the wizard. The copy then holds
// /Applications, made by root with mode 0755, and the tool in it, root's.
TEST_F(AsAUserWithoutApplications, TheWizardInstallsThroughConsentToItsLastStep) {
    const auto copy =
        startInCopy("yes", kGenericAction, installerApp / "Contents/MacOS/kalderis", {});
    ASSERT_TRUE(focus(kWizardClass, kWizardName)) << "the wizard's window did not show";
    EXPECT_EQ(focusedOnceNamed("开始设置"), "push button: 开始设置");
    press("Return");
    EXPECT_EQ(focusedOnceNamed("下一步"), "push button: 下一步");
    press("Return");
    EXPECT_EQ(focusedOnceNamed("安装"), "push button: 安装");
    press("Return");

    ASSERT_TRUE(focus(kDialogClass, kDialogName)) << "the package installer's dialog did not show";
    EXPECT_EQ(installAndHear(), "“" + kBundle + "”已安装到“/Applications/" + kBundle + "”。");
    press("Return");

    ASSERT_TRUE(focus(kWizardClass, kWizardName));
    std::string shown;
    for (const auto end = std::chrono::steady_clock::now() + 20s;
         shown != "第 5 步，共 5 步：完成" && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(100ms)) {
        const std::vector<test::Accessible> window = reader->window();
        shown = window.empty() ? "" : window.front().description;
    }
    EXPECT_EQ(shown, "第 5 步，共 5 步：完成");
    EXPECT_EQ(focusedOnceNamed("打开设备设置"), "push button: 打开设备设置");
    press("Return");

    EXPECT_EQ(copy->waitForExit(30s), 0) << "the wizard did not end on opening the tool";
    EXPECT_EQ(reported(), "root:root 755\nroot:root 755\nmissing\n");
    // The tool it opened, from /Applications, shows its window; its Quit ends it.
    xdotool({"search", "--sync", "--onlyvisible", "--class", "^com.kalderis.r460.center$",
             "windowfocus", "--sync"},
            60s);
    press("ctrl+q");
    const auto toolShows = [&] {
        return test::runProcess(
                   kXdotool, {"search", "--onlyvisible", "--class", "^com.kalderis.r460.center$"},
                   {{"DISPLAY", server.display()}}, top.path())
                   .exitStatus == 0;
    };
    for (const auto end = std::chrono::steady_clock::now() + 10s;
         toolShows() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(toolShows()) << "the tool did not end";
}

constexpr const char* kNoAgent =
    "无法请求管理员授权（没有可以询问密码的程序），未安装到“/Applications”；请安装并启动桌面的"
    "“polkit”身份验证代理后重新打开安装包，或请管理员在终端中运行“{command}”。";

struct RefusalRow {
    const char* name;
    // What polkit's rule answers for the user, and to which action.
    std::string answer;
    std::string action;
    std::string target;
    // The sentence, with "{command}" for the administrator's command.
    std::string sentence;
    // Started from a terminal, where pkexec would ask for a password itself, unseen.
    bool fromATerminal = false;
};

// Where no administrator consents, the window says why and what the person can do, and nothing is
// written: polkit's rule says no, no agent is there to ask for a password (a rule for no other
// action), or the elevated run is handed a folder other than the applications folder.
TEST_F(AsAUserWithoutApplications, WithoutConsentTheWindowSaysWhyAndWhatToDoAndWritesNothing) {
    const std::vector<RefusalRow> rows = {
        {"polkit's rule says no", "no", kGenericAction, "/Applications",
         "没有通过管理员授权（密码不正确，或系统的规则不允许此用户安装），未安装到“/"
         "Applications”；请重新打开安装包再试，或请管理员在终端中运行“{command}”。"},
        {"no agent can ask", "yes", "com.kalderis.another-action", "/Applications", kNoAgent},
        {"no agent can ask, started from a terminal", "yes", "com.kalderis.another-action",
         "/Applications", kNoAgent, true},
        {"a folder other than the applications folder", "yes", kGenericAction, "/srv",
         "以管理员身份只能安装到“/Applications”，不能安装到“/srv”。"},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(report);
        const std::vector<std::string> arguments = {"--target", row.target,
                                                    driverPackage().string()};
        std::string commandLine = quoted(installer().string());
        for (const std::string& argument : arguments)
            commandLine += " " + quoted(argument);
        const auto copy =
            row.fromATerminal
                ? startInCopy(row.answer, row.action, "/usr/bin/script",
                              {"--quiet", "--return", "--command", commandLine, "/dev/null"})
                : startInCopy(row.answer, row.action, installer(), arguments);
        ASSERT_TRUE(focus(kDialogClass, kDialogName)) << "the dialog did not show";

        const std::string said = installAndHear();

        std::string sentence = row.sentence;
        if (const std::size_t place = sentence.find("{command}"); place != std::string::npos)
            sentence.replace(place, 9, administratorCommand());
        EXPECT_EQ(said, sentence);
        EXPECT_EQ(focusedOnceNamed("关闭"), "push button: 关闭");
        press("Return");
        EXPECT_EQ(copy->waitForExit(30s), 2);
        EXPECT_EQ(reported(), "missing\nmissing\nmissing\n");
    }
}

// An administrator installs without a window, as the sentence above and docs/administration.md say,
// on a machine without /Applications: the folder is made as a system folder. A target anywhere else
// that is missing is refused and not made.
TEST_F(InAPrivateCopy, AsRootTheAdministratorsCommandMakesTheApplicationsFolderOnly) {
    const std::string script = "\"$1\" --confirm --target /Applications \"$2\" && "
                               "! \"$1\" --confirm --target /Programs \"$2\" && "
                               "! test -e /Programs";
    const test::ProcessResult run =
        test::runProcess(kPrivateCopy,
                         {"--without", "/Applications", "--", "/bin/sh", "-c", kReport, "sh",
                          report.string(), "/bin/sh", "-c", "umask 077; " + script, "sh",
                          installer().string(), driverPackage().string()},
                         {}, top.path(), 60s);

    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_THAT(
        run.standardError,
        ::testing::HasSubstr("kalderis-package-installer: 目标文件夹“/Programs”不存在。\n"));
    EXPECT_EQ(reported(), "root:root 755\nroot:root 755\nmissing\n");
}

// The window that reads an elevated run's status line may be gone by the time the run reports:
// the run has finished its work by then, its menu entry included, and ends as it would have.
TEST_F(InAPrivateCopy, ARootRunWhoseReaderWentAwayFinishesItsWork) {
    const std::string closedReader =
        "python3 -c 'import os, subprocess, sys\n"
        "r, w = os.pipe()\nos.close(r)\n"
        "sys.exit(subprocess.run(sys.argv[1:], stdout=w).returncode)' "
        "\"$1\" --confirm --status-line --target /Applications \"$2\" && "
        "test -f /usr/local/share/applications/com.kalderis.r460.center.desktop";
    const test::ProcessResult run = test::runProcess(
        kPrivateCopy,
        {"--without", "/Applications", "--", "/bin/sh", "-c", kReport, "sh", report.string(),
         "/bin/sh", "-c", closedReader, "sh", installer().string(), driverPackage().string()},
        {}, top.path(), 60s);

    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(reported(), "root:root 755\nroot:root 755\nmissing\n");
}

// Through pkexec root reads the package as the user who asked: a package that only root may read,
// or one the user names through a link, is refused, and the sentence tells nothing of the file.
TEST_F(InAPrivateCopy, ThroughAUsersConsentRootReadsOnlyWhatTheUserCould) {
    const fs::path theirs = top / "theirs";
    fs::create_directories(theirs);
    test::giveToNobody(theirs, fs::perms::owner_all | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    const std::string script =
        "cp \"$2\" /srv/secret.pkg && cp \"$2.sig\" /srv/secret.pkg.sig && "
        "chmod 600 /srv/secret.pkg /srv/secret.pkg.sig || exit 9\n"
        "user='setpriv --reuid=nobody --regid=nogroup --clear-groups env -i PATH=/usr/bin:/bin'\n"
        "$user ln -s /srv/secret.pkg \"$3/linked.pkg\" && "
        "$user ln -s /srv/secret.pkg.sig \"$3/linked.pkg.sig\" || exit 9\n"
        "for package in /srv/secret.pkg \"$3/linked.pkg\"; do\n"
        "    $user pkexec \"$1\" --confirm --target /Applications \"$package\"\n"
        "    echo \"status $?\"\n"
        "done\n"
        "test -e /Applications && echo installed || echo 'not installed'";
    const test::ProcessResult run = test::runProcess(
        kPrivateCopy,
        {"--allow", kGenericAction, "--without", "/Applications", "--", "/bin/sh", "-c", script,
         "sh", installer().string(), driverPackage().string(), theirs.string()},
        {}, top.path(), 60s);

    EXPECT_EQ(run.standardOutput, "status 2\nstatus 2\nnot installed\n") << run.standardError;
    EXPECT_THAT(run.standardError, ::testing::HasSubstr("无法打开安装包“/srv/secret.pkg”。"));
    EXPECT_THAT(run.standardError,
                ::testing::HasSubstr("无法打开安装包“" + (theirs / "linked.pkg").string() + "”。"));
    EXPECT_THAT(run.standardError, ::testing::Not(::testing::HasSubstr("bytes")));
    EXPECT_THAT(run.standardError, ::testing::Not(::testing::HasSubstr("/proc/self/fd")));
}

// The consent a user gets is to install the release at hand: an elevated run refuses to replace a
// newer copy with an older release however it is asked, which only an administrator may do.
TEST_F(InAPrivateCopy, ThroughAUsersConsentAnOlderReleaseNeverReplacesANewerOne) {
    const fs::path newer = top / "newer";
    const fs::path older = top / "older";
    pkgtest::writeBundle(newer, "newer");
    pkgtest::writeBundle(older, "older");
    pkgtest::packFolder(newer, pkgtest::kBundleName, top / "Newer.pkg", {"1.1.0", 9});
    pkgtest::packFolder(older, pkgtest::kBundleName, top / "Older.pkg", {"0.9.0", 5});
    const std::string script =
        "\"$1\" --confirm --target /Applications \"$2\" || exit 9\n"
        "setpriv --reuid=nobody --regid=nogroup --clear-groups env -i PATH=/usr/bin:/bin "
        "pkexec \"$1\" --confirm --allow-downgrade --target /Applications \"$3\"\n"
        "echo \"status $?\"\n"
        "grep '^version ' '/Applications/KALDERIS R460.app/Contents/InstallReceipt.sig'";
    const test::ProcessResult run = test::runProcess(
        kPrivateCopy,
        {"--allow", kGenericAction, "--", "/bin/sh", "-c", script, "sh", installer().string(),
         (top / "Newer.pkg").string(), (top / "Older.pkg").string()},
        {}, top.path(), 60s);

    EXPECT_EQ(run.standardOutput, "status 2\nversion 1.1.0\n") << run.standardError;
    EXPECT_THAT(
        run.standardError,
        ::testing::HasSubstr("已安装的版本 1.1.0（发行号 9） 比安装包中的版本 0.9.0（发行号 "
                             "5） 新，安装不会换成旧版本。"));
}

} // namespace
} // namespace kalderis
