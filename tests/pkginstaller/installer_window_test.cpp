#include "package_fixtures.h"
#include "pkginstaller/installer_window.h"
#include "pkginstaller/release_key.h"
#include "support/run_process.h"
#include "support/scoped_environment.h"
#include "support/wait_for.h"

#include <QEventLoop>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using pkgtest::kBundleName;
using pkgtest::snapshot;
using ::testing::HasSubstr;

QPushButton* button(InstallerWindow& window, const char* name) {
    return window.findChild<QPushButton*>(name);
}

std::string labelText(InstallerWindow& window, const char* name) {
    return window.findChild<QLabel*>(name)->text().toStdString();
}

bool shows(InstallerWindow& window, const char* buttonName) {
    return button(window, buttonName)->isVisibleTo(&window);
}

// What a person reads in the window besides its title: every label and button it shows.
std::vector<std::string> shownTexts(InstallerWindow& window) {
    std::vector<std::string> texts;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&window) && !label->text().isEmpty())
            texts.push_back(label->text().toStdString());
    }
    for (const QPushButton* shown : window.findChildren<QPushButton*>()) {
        if (shown->isVisibleTo(&window))
            texts.push_back(shown->text().toStdString());
    }
    return texts;
}

// An outcome is worded in Chinese alone: once the names and paths it quotes are taken out, no
// Latin letter is left, and the technical detail, which is English, is nowhere in the window.
void expectOnlyChinese(InstallerWindow& window, const InstallResult& outcome) {
    static const std::regex quoted("“[^”]*”");
    for (const std::string& text : shownTexts(window)) {
        SCOPED_TRACE(text);
        const std::string words = std::regex_replace(text, quoted, "");
        EXPECT_TRUE(std::none_of(words.begin(), words.end(),
                                 [](unsigned char c) { return std::isalpha(c) != 0; }));
        if (!outcome.error.detail.empty()) {
            EXPECT_EQ(text.find(outcome.error.detail), std::string::npos);
        }
    }
}

// Runs `action` and then waits until the window reports how the installation ended.
std::optional<InstallResult> waitForOutcome(InstallerWindow& window,
                                            const std::function<void()>& action) {
    std::optional<InstallResult> outcome;
    QEventLoop loop;
    QObject::connect(&window, &InstallerWindow::finished, &loop, [&](const InstallResult& result) {
        outcome = result;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    action();
    if (!outcome) {
        loop.exec();
    }
    return outcome;
}

class InstallerWindowTest : public ::testing::Test, protected pkgtest::PackageFolders {
  protected:
    void SetUp() override {
        pkgtest::writeBundle(source, "2");
        pkgtest::packFolder(source, kBundleName, package);
    }
};

TEST_F(InstallerWindowTest, NamesTheBundleAndTheTargetBeforeInstalling) {
    InstallerWindow window(package, target, kReleaseKey);

    EXPECT_EQ(window.windowTitle().toStdString(), "安装 " + kBundleName);
    EXPECT_THAT(labelText(window, "message"), HasSubstr(kBundleName));
    EXPECT_THAT(labelText(window, "message"), HasSubstr(target.string()));
    EXPECT_TRUE(shows(window, "installButton"));
    EXPECT_TRUE(shows(window, "cancelButton"));
    EXPECT_FALSE(shows(window, "closeButton"));
    EXPECT_EQ(window.exitCode(), 1);
    EXPECT_TRUE(snapshot(target).empty());
}

TEST_F(InstallerWindowTest, InstallButtonInstallsAndShowsTheInstalledPath) {
    InstallerWindow window(package, target, kReleaseKey);
    window.show();

    const auto outcome = waitForOutcome(window, [&] { button(window, "installButton")->click(); });

    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->success) << outcome->error.message() << " " << outcome->error.detail;
    EXPECT_EQ(labelText(window, "heading"), "安装成功");
    EXPECT_THAT(labelText(window, "message"), HasSubstr((target / kBundleName).string()));
    EXPECT_FALSE(shows(window, "installButton"));
    EXPECT_TRUE(shows(window, "closeButton"));
    EXPECT_EQ(window.focusWidget(), button(window, "closeButton"));
    expectOnlyChinese(window, *outcome);
    EXPECT_EQ(window.exitCode(), 0);
    EXPECT_EQ(snapshot(target), snapshot(source));
}

TEST_F(InstallerWindowTest, CancelClosesTheWindowAndInstallsNothing) {
    InstallerWindow window(package, target, kReleaseKey);
    window.show();

    button(window, "cancelButton")->click();

    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.exitCode(), 1);
    EXPECT_TRUE(snapshot(target).empty());
}

// Closing the window, pressing Cancel or Escape while a large package is unpacked stops the
// installation; the window goes once the partial copy is removed.
TEST_F(InstallerWindowTest, ClosingOrCancellingWhileInstallingStopsAndLeavesNothing) {
    std::vector<pkgtest::Entry> entries = pkgtest::bundleEntries();
    entries.push_back({.path = kBundleName + "/Contents/Resources/large.bin",
                       .content = pkgtest::randomBytes(24 << 20, 460)});
    pkgtest::writePackage(package, entries);
    const std::vector<std::pair<const char*, std::function<void(InstallerWindow&)>>> ways = {
        {"close", [](InstallerWindow& window) { EXPECT_FALSE(window.close()); }},
        {"cancel", [](InstallerWindow& window) { button(window, "cancelButton")->click(); }},
        {"Escape", [](InstallerWindow& window) { QTest::keyClick(&window, Qt::Key_Escape); }},
    };
    for (const auto& [name, stop] : ways) {
        SCOPED_TRACE(name);
        InstallerWindow window(package, target, kReleaseKey);
        window.show();

        const auto outcome = waitForOutcome(window, [&] {
            button(window, "installButton")->click();
            stop(window);
        });

        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->cancelled);
        EXPECT_FALSE(outcome->success);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.exitCode(), 1);
        EXPECT_TRUE(snapshot(target).empty());
    }
}

TEST_F(InstallerWindowTest, UnsignedPackageIsShownAsAnErrorAtOnce) {
    fs::remove(package.string() + ".sig");
    InstallerWindow window(package, target, kReleaseKey);

    EXPECT_EQ(window.windowTitle().toStdString(), "安装 Driver.pkg");
    EXPECT_EQ(labelText(window, "heading"), "无法读取安装包");
    EXPECT_EQ(labelText(window, "message"), "安装包没有有效的签名，已拒绝安装。");
    EXPECT_FALSE(shows(window, "installButton"));
    EXPECT_TRUE(shows(window, "closeButton"));
    EXPECT_EQ(window.focusWidget(), button(window, "closeButton"));
    EXPECT_EQ(window.exitCode(), 2);

    const auto outcome = waitForOutcome(window, [&] { window.install(); });
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->success);
    EXPECT_TRUE(snapshot(target).empty());
}

struct FailureRow {
    const char* name;
    std::function<void(const fs::path& package)> spoil;
    fs::path target;
    std::string sentence;
};

// A failure reads as one sentence from the catalogue in the window. The technical cause, in a
// system library's own English, is only for the engineer: it follows the same sentence, on a line
// of its own, on --confirm's standard error.
TEST_F(InstallerWindowTest, AFailureIsChineseInTheWindowAndItsDetailIsOnConfirmsStandardError) {
    const std::vector<FailureRow> rows = {
        {"unsigned package", [](const fs::path& spoilt) { fs::remove(spoilt.string() + ".sig"); },
         target, "安装包没有有效的签名，已拒绝安装。"},
        {"missing target", [](const fs::path&) {}, temp / "missing",
         "目标文件夹“" + (temp / "missing").string() + "”不存在。"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pkgtest::packFolder(source, kBundleName, package);
        row.spoil(package);
        InstallerWindow window(package, row.target, kReleaseKey);
        window.show();

        const auto outcome = waitForOutcome(window, [&] { window.install(); });

        ASSERT_TRUE(outcome);
        EXPECT_EQ(labelText(window, "message"), row.sentence);
        EXPECT_FALSE(outcome->error.detail.empty());
        expectOnlyChinese(window, *outcome);

        const test::ProcessResult run =
            test::runProcess(KALDERIS_PACKAGE_INSTALLER,
                             {"--confirm", "--target", row.target, package}, {}, temp.path());
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.standardError, "kalderis-package-installer: " + row.sentence + "\n  " +
                                         outcome->error.detail + "\n");
    }
}

TEST_F(InstallerWindowTest, FailedInstallationIsShownWithItsReason) {
    const fs::path missing = temp / "missing";
    InstallerWindow window(package, missing, kReleaseKey);
    window.show();

    const auto outcome = waitForOutcome(window, [&] { button(window, "installButton")->click(); });

    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->success);
    EXPECT_EQ(labelText(window, "heading"), "安装失败");
    EXPECT_THAT(labelText(window, "message"), HasSubstr("不存在"));
    EXPECT_TRUE(shows(window, "closeButton"));
    EXPECT_EQ(window.exitCode(), 2);
    EXPECT_FALSE(fs::exists(missing));
}

struct ElevationRow {
    const char* name;
    // The stand-in for pkexec: a shell script's body, given the installer's command as "$@".
    std::string script;
    std::string message;
};

// Where the user may not write, the installation runs under the elevation command, which a
// script stands in for here where the real pkexec and polkit cannot be made to answer so
// (tests/pkginstaller/consent_test.cpp runs them): a consent dialog dismissed, and the elevated
// run's own outcomes. Each is said in one sentence, and nothing is written.
TEST_F(InstallerWindowTest, WhereTheUserMayNotWriteAnAdministratorsConsentIsAsked) {
    const std::string command = "sudo " KALDERIS_PACKAGE_INSTALLER " --confirm --target " +
                                fs::canonical(target).string() + " " +
                                fs::canonical(package).string();
    const std::vector<ElevationRow> rows = {
        {"the consent dialog dismissed", "exit 126",
         "没有获得管理员授权，未安装到“" + target.string() +
             "”，也没有写入任何内容；如需安装，请重新打开安装包并授权，或请管理员在终端中运行“" +
             command + "”。"},
        {"the installation fails and says why",
         "echo 'status 1'; echo 'kalderis-package-installer: disk full (1 bytes available)' >&2; "
         "exit 2",
         "磁盘空间不足，无法完成安装。"},
        {"a refusal naming a path with spaces",
         "echo 'status 18 /tmp/my%20apps /Applications'; exit 2",
         "以管理员身份只能安装到“/Applications”，不能安装到“/tmp/my apps”。"},
        {"the installation ends without a status line", "echo 'something else' >&2; exit 2",
         "安装失败，原因不明（退出状态 2）。"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(target);
        fs::create_directories(target);
        const fs::path elevate = temp / "elevate";
        test::writeFile(elevate, "#!/bin/sh\n" + row.script + "\n", 0755);
        InstallerWindow window(package, target, kReleaseKey);
        window.setElevation({{elevate.string()}, KALDERIS_PACKAGE_INSTALLER, [](const fs::path&) {
                                 return false;
                             }});
        window.show();

        const auto outcome =
            waitForOutcome(window, [&] { button(window, "installButton")->click(); });

        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->success);
        EXPECT_EQ(labelText(window, "heading"), "安装失败");
        EXPECT_EQ(labelText(window, "message"), row.message);
        EXPECT_TRUE(snapshot(target).empty());
        EXPECT_EQ(window.exitCode(), 2);
        EXPECT_EQ(window.focusWidget(), button(window, "closeButton"));
        expectOnlyChinese(window, *outcome);
    }
}

// Consent is asked for one thing: the target as it is when the window asks, by its real path.
// The stand-in for pkexec repoints the link the user named before it runs the installer; the
// installation still goes where the link pointed when consent was asked.
TEST_F(InstallerWindowTest, TheElevatedRunGetsTheRealTargetFixedBeforeConsent) {
    const fs::path link = temp / "link";
    const fs::path elsewhere = temp / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(target, link);
    const fs::path elevate = temp / "elevate";
    test::writeFile(elevate,
                    "#!/bin/sh\necho \"$@\" > \"$0.called\"\nln -sfn '" + elsewhere.string() +
                        "' '" + link.string() + "'\nexec \"$@\"\n",
                    0755);
    InstallerWindow window(package, link, kReleaseKey);
    window.setElevation(
        {{elevate.string()}, KALDERIS_PACKAGE_INSTALLER, [](const fs::path&) { return false; }});
    window.show();

    const auto outcome = waitForOutcome(window, [&] { button(window, "installButton")->click(); });

    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->success) << outcome->error.message() << outcome->error.detail;
    EXPECT_THAT(test::readFile(temp / "elevate.called"),
                HasSubstr("--target " + fs::canonical(target).string() + " "));
    EXPECT_EQ(snapshot(target / kBundleName), snapshot(source / kBundleName));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A missing applications folder is named to the elevated run, and in the administrator's command,
// by its parent's real path, fixed before consent is asked: a link repointed later changes
// nothing. The stand-in for pkexec notes what it is handed; the consent dialog is dismissed.
TEST_F(InstallerWindowTest, AMissingApplicationsFolderIsNamedByItsParentsRealPath) {
    fs::create_directories(temp / "real");
    fs::create_directory_symlink(temp / "real", temp / "link");
    const fs::path applications = temp / "link/Applications";
    const std::string real = (fs::canonical(temp / "real") / "Applications").string();
    const fs::path elevate = temp / "elevate";
    test::writeFile(elevate, "#!/bin/sh\necho \"$@\" > \"$0.called\"\nexit 126\n", 0755);
    InstallerWindow window(package, applications, kReleaseKey);
    window.setApplicationsFolder(applications);
    window.setElevation(
        {{elevate.string()}, KALDERIS_PACKAGE_INSTALLER, [](const fs::path&) { return false; }});
    window.show();

    const auto outcome = waitForOutcome(window, [&] { button(window, "installButton")->click(); });

    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error.problem, Problem::ConsentRefused);
    EXPECT_THAT(test::readFile(temp / "elevate.called"), HasSubstr("--target " + real + " "));
    EXPECT_THAT(labelText(window, "message"), HasSubstr("--target " + real + " "));
    EXPECT_FALSE(fs::exists(temp / "real/Applications"));
}

// Run by root, the window makes the missing applications folder itself and asks nobody.
TEST_F(InstallerWindowTest, AsRootTheMissingApplicationsFolderIsMadeWithoutConsent) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root makes the applications folder";
    }
    fs::remove(target);
    const fs::path elevate = temp / "elevate";
    test::writeFile(elevate, "#!/bin/sh\ntouch \"$0.called\"\nexit 126\n", 0755);
    InstallerWindow window(package, target, kReleaseKey);
    window.setApplicationsFolder(target);
    window.setElevation({{elevate.string()}, KALDERIS_PACKAGE_INSTALLER});
    window.show();

    const auto outcome = waitForOutcome(window, [&] { button(window, "installButton")->click(); });

    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->success) << outcome->error.message() << outcome->error.detail;
    EXPECT_FALSE(fs::exists(temp / "elevate.called")) << "consent was asked";
    EXPECT_EQ(pkgtest::modeOf(target), 0755u);
    EXPECT_EQ(snapshot(target), snapshot(source));
}

// Where pkexec is not installed, no consent can be asked: the sentence names what to install, and
// the command an administrator runs instead.
TEST_F(InstallerWindowTest, WithoutPkexecTheSentenceNamesWhatToInstallAndTheCommand) {
    test::ScopedEnvironment environment;
    environment.set("PATH", (temp / "bin").string());
    InstallerWindow window(package, target, kReleaseKey);
    window.setElevation(
        {{"pkexec"}, KALDERIS_PACKAGE_INSTALLER, [](const fs::path&) { return false; }});
    window.show();

    const auto outcome = waitForOutcome(window, [&] { button(window, "installButton")->click(); });

    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->success);
    EXPECT_EQ(labelText(window, "message"),
              "无法请求管理员授权（没有安装“pkexec”），未安装到“" + target.string() +
                  "”；请安装“pkexec”和桌面的“polkit”身份验证代理后重新打开安装包，或请管理员在终端"
                  "中运行“sudo " KALDERIS_PACKAGE_INSTALLER " --confirm --target " +
                  fs::canonical(target).string() + " " + fs::canonical(package).string() + "”。");
    expectOnlyChinese(window, *outcome);
    EXPECT_EQ(window.exitCode(), 2);
    EXPECT_TRUE(snapshot(target).empty());
}

// Another installation into the folder, holding its lock for as long as the object lives: an
// installation into it waits.
class HeldLock {
  public:
    explicit HeldLock(const fs::path& folder)
        : file_(open((folder / kTargetLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_EQ(flock(file_, LOCK_EX), 0);
    }
    ~HeldLock() { close(file_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

  private:
    int file_;
};

// Whether process `pid` has a handler of its own for `signal`, as /proc tells.
bool catches(qint64 pid, int signal) {
    const std::string status = test::readFile("/proc/" + std::to_string(pid) + "/status");
    const std::size_t line = status.find("SigCgt:");
    return line != std::string::npos &&
           (std::stoull(status.substr(line + 7), nullptr, 16) >> (signal - 1) & 1) != 0;
}

struct RunStopRow {
    const char* name;
    std::function<void(QProcess&)> stop;
};

// The run that the window starts stops when its input ends, which reaches it even as
// administrator, or on SIGTERM or SIGINT: it removes what it began, says so on its status line and
// its standard error, and ends with status 1.
TEST_F(InstallerWindowTest, TheElevatedRunStopsOnTheEndOfItsInputOrASignal) {
    const auto signalled = [](int signal) {
        return [signal](QProcess& run) {
            ASSERT_TRUE(test::waitFor([&] { return catches(run.processId(), signal); }));
            kill(static_cast<pid_t>(run.processId()), signal);
        };
    };
    const std::vector<RunStopRow> rows = {
        {"the end of its input", [](QProcess& run) { run.closeWriteChannel(); }},
        {"SIGTERM", signalled(SIGTERM)},
        {"SIGINT", signalled(SIGINT)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const HeldLock busy(target);
        QProcess run;
        run.start(KALDERIS_PACKAGE_INSTALLER, {"--confirm", "--status-line", "--cancel-on-eof",
                                               "--target", QString::fromStdString(target.string()),
                                               QString::fromStdString(package.string())});
        ASSERT_TRUE(run.waitForStarted());

        row.stop(run);

        ASSERT_TRUE(run.waitForFinished(20000)) << "the run did not stop";
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), 1);
        EXPECT_EQ(run.readAllStandardOutput().toStdString(), "status 4\n");
        EXPECT_THAT(run.readAllStandardError().toStdString(),
                    ::testing::StartsWith("kalderis-package-installer: 安装已取消。\n"));
        EXPECT_TRUE(snapshot(target).empty());
    }
}

struct StopRow {
    const char* name;
    // The stand-in for pkexec, given the installer's command as "$@"; none for an installation
    // in the window's own process.
    std::optional<std::string> elevation;
    // Whether the run stops when asked, and says so.
    bool answers;
};

// Quitting halfway, by closing the window or by the program ending, stops the work: a consent
// prompt that waits for ever ends, an installer waiting for another installation stops on the end
// of its input (the only thing that reaches it once it runs as administrator), and a run that
// answers nothing is left after a few seconds. Nothing is installed, and no process is left,
// running or unreaped.
TEST_F(InstallerWindowTest, QuittingDuringASlowInstallationStopsItWithinTheBound) {
    const fs::path elevate = temp / "elevate";
    const std::string notePid = "#!/bin/sh\necho $$ > \"$0.pid\"\n";
    const std::vector<StopRow> rows = {
        {"the installation in the window's process", std::nullopt, true},
        {"a consent prompt pending", notePid + "exec sleep 3600\n", true},
        {"an installer that only the end of its input reaches",
         notePid + "trap '' TERM\n\"$@\"\necho $? > \"$0.status\"\n", true},
        {"a run that answers nothing", notePid + "trap '' TERM\nexec sleep 3600\n", false},
    };
    for (const auto& row : rows) {
        for (const bool closing : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (closing ? ", closing" : ", the program ending"));
            fs::remove(elevate.string() + ".pid");
            fs::remove(elevate.string() + ".status");
            const HeldLock busy(target);
            std::optional<InstallerWindow> window;
            // A run that answers nothing is waited for until the patience is out: a short one.
            const std::chrono::milliseconds patience =
                row.answers ? InstallerWindow::defaultStopPatience : std::chrono::milliseconds(300);
            window.emplace(package, target, kReleaseKey, texts::Language::chinese, patience);
            if (row.elevation) {
                test::writeFile(elevate, *row.elevation, 0755);
                window->setElevation({{elevate.string()},
                                      KALDERIS_PACKAGE_INSTALLER,
                                      [](const fs::path&) { return false; }});
            }
            window->show();
            button(*window, "installButton")->click();
            pid_t run = 0;
            if (row.elevation) {
                // The shell makes the file before it writes the number and its line's end.
                ASSERT_TRUE(test::waitFor([&] {
                    const fs::path noted = elevate.string() + ".pid";
                    const std::string text = fs::exists(noted) ? test::readFile(noted) : "";
                    return text.ends_with('\n') && (run = std::atoi(text.c_str())) > 0;
                }));
            }

            if (closing && row.answers) {
                const auto outcome = waitForOutcome(*window, [&] { window->close(); });
                ASSERT_TRUE(outcome) << "the run was not stopped";
                EXPECT_TRUE(outcome->cancelled);
            } else if (closing) {
                EXPECT_FALSE(window->close()) << "the window went before the run was asked";
            }
            if (closing) {
                EXPECT_TRUE(test::waitFor([&] { return !window->isVisible(); }, patience * 2));
                EXPECT_EQ(window->exitCode(), 1);
            }
            window.reset();

            if (run > 0) {
                EXPECT_EQ(kill(run, 0), -1);
                EXPECT_EQ(errno, ESRCH) << "the run is left running or unreaped";
            }
            if (row.elevation && row.elevation->find("status") != std::string::npos) {
                EXPECT_EQ(test::readFile(elevate.string() + ".status"), "1\n")
                    << "the installer was not cancelled";
            }
            EXPECT_TRUE(snapshot(target).empty());
        }
    }
}

} // namespace
} // namespace kalderis
