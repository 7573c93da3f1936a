// Faults the desktop application meets on real files: no Trash to take the tool, a Trash it may
// not write, a move held past the time limit, a user quitting during the move, a preference store
// that another program keeps locked, and a preview that cannot be written or goes to a device. The
// tool keeps running with its bundle whole, or ends as after any move that completed; a failed
// preview ends with one error line and leaves any older image as it was, and no device node is
// ever replaced.
//
// GLib fixes the user's folders at their first use in a process: every Trash scenario runs in a
// child of its own.
#include "core/identity.h"
#include "package_fixtures.h"
#include "platform/linux/menu_entry.h"
#include "platform/qt/qt_desktop.h"
#include "reliability/lock_holder.h"
#include "reliability/restricted_process.h"
#include "support/app_fixture.h"
#include "support/open_gate.h"
#include "support/wait_for.h"

#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

namespace kalderis::test {
namespace {

namespace fs = std::filesystem;

// The real desktop services; the uninstall confirmation is answered and the rest recorded.
class RecordingDesktop : public QtDesktop {
  public:
    using QtDesktop::QtDesktop;
    // The confirmation has two buttons; an alert with one reports an error.
    int runAlert(const Alert& alert) override {
        if (alert.buttons.size() < 2)
            errors.push_back(alert.messageText);
        return secondButtonResponse;
    }
    void terminate(int exitStatus) override { terminations.push_back(exitStatus); }

    std::vector<std::string> errors;
    std::vector<int> terminations;
};

// Runs `body` in a forked child with mounts of its own, in which a folder can be made read-only for
// root too; answers the body's value (0 when all went as expected, as gtest reports failures in the
// child), or noMountNamespace when the system allows none.
constexpr int noMountNamespace = 77;
int runWithOwnMounts(const std::function<int()>& body) {
    return runInChild({}, [&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return noMountNamespace;
        return body();
    });
}

// The failed expectations of the running test so far.
int failuresSoFar() {
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failures = 0;
    for (int part = 0; part < result->total_part_count(); ++part)
        failures += result->GetTestPartResult(part).failed() ? 1 : 0;
    return failures;
}

// A child's verdict: 1 when an expectation failed in it, beyond the failures it inherited.
int childVerdict(int inherited) {
    return failuresSoFar() > inherited ? 1 : 0;
}

bool makeReadOnly(const fs::path& folder) {
    return ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) ==
               0;
}

struct TrashFaultCase {
    std::string name;
    // Lays out the user's data folder below `home` and answers it.
    std::function<fs::path(const fs::path& home)> prepare;
    // A folder below the data folder made read-only, for root as for anyone.
    std::optional<fs::path> readOnly = std::nullopt;
    // Where the tool lies, instead of the system's temporary folder.
    std::optional<fs::path> toolFolder = std::nullopt;
    // The alert's sentence after "“KALDERIS R460.app”无法移到废纸篓。", when it gives a reason.
    std::string because = "";
};

// The uninstall fails with the real desktop services within the time limit, the one alert says so
// in the catalogue's words alone, and the application carries on as if nothing had been tried.
void expectAFailedUninstallThatChangesNothing(const std::vector<TrashFaultCase>& cases) {
    for (const TrashFaultCase& row : cases) {
        SCOPED_TRACE(row.name);
        const int verdict = runWithOwnMounts([&] {
            const int inherited = failuresSoFar();
            TempFolder home;
            const fs::path data = row.prepare(home.path());
            if (row.readOnly && !makeReadOnly(data / *row.readOnly))
                return noMountNamespace;
            qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.string()));
            // GLib takes the Trash of the data folder only for items on the home's file system.
            qputenv("HOME", QByteArray::fromStdString(home.path().string()));
            if (row.toolFolder)
                qputenv("TMPDIR", QByteArray::fromStdString(row.toolFolder->string()));
            AppFixture app(false, {}, "R460", [](const fs::path& applications) {
                QtDesktopSettings settings;
                settings.applicationsFolder = applications;
                return std::make_unique<RecordingDesktop>(settings);
            });
            auto& desktop = static_cast<RecordingDesktop&>(*app.realDesktop);
            AppDelegate& delegate = app.launch();
            delegate.selectTab(Tab::software);
            const pkgtest::Tree before = pkgtest::snapshot(app.bundle);
            EXPECT_FALSE(before.empty());

            app.buttonTitled("卸载…")->click();

            EXPECT_TRUE(waitFor([&] { return !desktop.errors.empty(); }, std::chrono::seconds(10)))
                << "no error was shown";
            // Whatever the move's answer handed to the main thread along with it has run.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            // The system's own message (GIO's is English) is not the user's to read.
            // A reason ends with the command that deletes the tool where it lies.
            const std::string because =
                row.because.empty() ? "" : row.because + "'" + app.bundle.string() + "'";
            EXPECT_EQ(desktop.errors,
                      std::vector<std::string>{"“KALDERIS R460.app”无法移到废纸篓。" + because});
            EXPECT_TRUE(desktop.terminations.empty());
            EXPECT_EQ(pkgtest::snapshot(app.bundle), before);
            EXPECT_FALSE(fs::exists(fs::current_path() / "files" / app.bundle.filename()));
            if (fs::is_directory(data / "Trash" / "info")) {
                EXPECT_TRUE(fs::is_empty(data / "Trash" / "info")) << "a stray Trash record";
            }
            // Still running: the tab shows, and the next action works.
            EXPECT_NE(app.buttonTitled("卸载…"), nullptr);
            delegate.selectTab(Tab::connection);
            EXPECT_NE(app.buttonTitled("保存设置"), nullptr);
            return childVerdict(inherited);
        });
        if (verdict == noMountNamespace)
            GTEST_SKIP() << "no mount namespace, or no read-only bind mount, can be made here";
        EXPECT_EQ(verdict, 0);
    }
}

// No Trash can be made in the user's data folder, or the Trash cannot be written (as after a
// desktop program ran with sudo).
TEST(TrashFaults, WithoutAWritableTrashTheToolShowsOneErrorKeepsRunningAndItsBundleStaysWhole) {
    expectAFailedUninstallThatChangesNothing({
        {"the data folder lies below a regular file",
         [](const fs::path& home) {
             writeFile(home / "file", "not a folder");
             return home / "file" / "data";
         }},
        {"the Trash is a regular file",
         [](const fs::path& home) {
             writeFile(home / "data" / "Trash", "not a folder");
             return home / "data";
         }},
        {"the Trash's files folder is a regular file",
         [](const fs::path& home) {
             writeFile(home / "data" / "Trash" / "files", "not a folder");
             return home / "data";
         }},
        {"the Trash's info folder cannot be written",
         [](const fs::path& home) {
             fs::create_directories(home / "data" / "Trash" / "info");
             fs::create_directories(home / "data" / "Trash" / "files");
             return home / "data";
         },
         "Trash/info"},
        {"the Trash's files folder cannot be written",
         [](const fs::path& home) {
             fs::create_directories(home / "data" / "Trash" / "info");
             fs::create_directories(home / "data" / "Trash" / "files");
             return home / "data";
         },
         "Trash/files"},
    });
}

// A tool on a system's internal mount (a tmpfs at /dev/shm): GIO refuses with its English
// "Trashing on system internal mounts is not supported", which the user never reads.
TEST(TrashFaults, OnASystemsInternalMountTheAlertHasTheCatalogueWordsOnly) {
    struct statfs shm {};
    struct stat temporary {};
    struct stat shmFolder {};
    if (::statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC ||
        ::access("/dev/shm", W_OK) != 0 ||
        ::stat(fs::temp_directory_path().c_str(), &temporary) != 0 ||
        ::stat("/dev/shm", &shmFolder) != 0 || temporary.st_dev == shmFolder.st_dev)
        GTEST_SKIP() << "no writable tmpfs at /dev/shm apart from the temporary folder";
    expectAFailedUninstallThatChangesNothing({
        {"the tool on /dev/shm", [](const fs::path& home) { return home / "data"; }, std::nullopt,
         "/dev/shm", "\n它所在的文件系统上无法使用废纸篓。如果要删除它，请运行：\nrm -r -- "},
    });
}

// A desktop whose calls are written to a log that outlives it.
class LoggingDesktop : public QtDesktop {
  public:
    LoggingDesktop(QtDesktopSettings settings, std::shared_ptr<std::vector<std::string>> log)
        : QtDesktop(std::move(settings)), log_(std::move(log)) {}
    int runAlert(const Alert& alert) override {
        if (alert.buttons.size() < 2)
            log_->push_back("alert: " + alert.messageText);
        return secondButtonResponse;
    }
    void terminate(int exitStatus) override {
        log_->push_back("terminate " + std::to_string(exitStatus));
    }

  private:
    std::shared_ptr<std::vector<std::string>> log_;
};

// The tool's menu entry in `menus`, as its installation made it; answers the entry's file.
fs::path addMenuEntry(const fs::path& bundle, const fs::path& menus) {
    const auto entry = menuEntryOf(bundle);
    if (!entry || addToMenu(*entry, menus) != std::nullopt)
        ADD_FAILURE() << "the tool's menu entry cannot be written";
    return menus / "applications" / "com.kalderis.r460.center.desktop";
}

constexpr int noFanotify = 78;

struct QuitCase {
    std::string name;
    // How long the desktop's end waits for the move.
    std::chrono::milliseconds endWait;
    // The gate lets the move go while the desktop's end waits; otherwise only after it.
    bool goesOnDuringTheWait;
};

// The user quits while a gate on the Trash (as an on-access scanner) holds the move: the delegate
// and the desktop end, as they do when the application's event loop returns. The desktop's end
// waits for the move a bounded time: a move that completes meanwhile is whole, its menu entry
// gone, when the end returns; one held longer is left to its thread, and the end returns with the
// tool still in place. Either way nothing of the delegate or the desktop is touched afterwards.
TEST(TrashFaults, QuittingDuringAMoveEndsWithinTheBoundAndTouchesNothingThatHasEnded) {
    const std::vector<QuitCase> cases = {
        {"the move goes on while the end waits", std::chrono::seconds(30), true},
        {"the move is held past the bound", std::chrono::milliseconds(200), false},
    };
    for (const QuitCase& row : cases) {
        SCOPED_TRACE(row.name);
        const int verdict = runInChild({}, [&] {
            const int inherited = failuresSoFar();
            TempFolder home;
            qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / "data").string()));
            qputenv("HOME", QByteArray::fromStdString(home.path().string()));
            auto log = std::make_shared<std::vector<std::string>>();
            AppFixture app(false, {}, "R460", [&](const fs::path& applications) {
                QtDesktopSettings settings;
                settings.applicationsFolder = applications;
                settings.dataFolder = home / "menus";
                settings.trashEndWait = row.endWait;
                return std::make_unique<LoggingDesktop>(settings, log);
            });
            const fs::path menuEntry = addMenuEntry(app.bundle, home / "menus");
            const fs::path trashed = home / "data" / "Trash" / "files" / app.bundle.filename();
            fs::create_directories(home / "data" / "Trash" / "info");
            OpenGate gate(home / "data" / "Trash" / "info");
            if (!gate.available())
                return noFanotify;
            AppDelegate& delegate = app.launch();
            delegate.selectTab(Tab::software);
            app.buttonTitled("卸载…")->click();
            EXPECT_TRUE(waitFor([&] { return gate.holding(); })) << "the move never began";

            app.destroyDelegate();
            std::thread goOn;
            if (row.goesOnDuringTheWait) {
                goOn = std::thread([&gate] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    gate.release();
                });
            }
            app.realDesktop.reset();
            if (goOn.joinable()) {
                goOn.join();
                EXPECT_TRUE(fs::exists(trashed)) << "the end did not wait for the move";
                EXPECT_FALSE(fs::exists(menuEntry));
            } else {
                EXPECT_TRUE(fs::exists(app.bundle / "Contents" / "Info.plist"))
                    << "the end waited for a move that was held";
                gate.release();
                EXPECT_TRUE(
                    waitFor([&] { return !fs::exists(menuEntry); }, std::chrono::seconds(10)))
                    << "the move never ended";
                EXPECT_TRUE(fs::exists(trashed));
            }
            EXPECT_FALSE(fs::exists(app.bundle));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            EXPECT_TRUE(log->empty()) << log->front();
            return childVerdict(inherited);
        });
        if (verdict == noFanotify)
            GTEST_SKIP() << "holding a move needs fanotify, and with it CAP_SYS_ADMIN";
        EXPECT_EQ(verdict, 0);
    }
}

// The time limit falls while a gate on the Trash holds the move under way, which GLib then
// completes: the tool ends as after any move that completed, its bundle in the Trash and its menu
// entry gone, and no alert said otherwise before.
TEST(TrashFaults, AMoveThatCompletesAfterTheTimeLimitEndsTheToolWithNothingSaidAgainstIt) {
    const int verdict = runInChild({}, [] {
        const int inherited = failuresSoFar();
        TempFolder home;
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / "data").string()));
        qputenv("HOME", QByteArray::fromStdString(home.path().string()));
        const auto timeLimit = std::chrono::milliseconds(100);
        AppFixture app(false, {}, "R460", [&](const fs::path& applications) {
            QtDesktopSettings settings;
            settings.applicationsFolder = applications;
            settings.dataFolder = home / "menus";
            settings.trashTimeLimit = timeLimit;
            return std::make_unique<RecordingDesktop>(settings);
        });
        auto& desktop = static_cast<RecordingDesktop&>(*app.realDesktop);
        const fs::path menuEntry = addMenuEntry(app.bundle, home / "menus");
        fs::create_directories(home / "data" / "Trash" / "info");
        OpenGate gate(home / "data" / "Trash" / "info");
        if (!gate.available())
            return noFanotify;
        AppDelegate& delegate = app.launch();
        delegate.selectTab(Tab::software);
        app.buttonTitled("卸载…")->click();
        EXPECT_TRUE(waitFor([&] { return gate.holding(); })) << "the move never began";
        // Well past the time limit, its timer delivered.
        const auto past = std::chrono::steady_clock::now() + 3 * timeLimit;
        waitFor([&] { return std::chrono::steady_clock::now() >= past; });
        gate.release();

        EXPECT_TRUE(
            waitFor([&] { return !desktop.terminations.empty(); }, std::chrono::seconds(10)))
            << "the tool did not end";
        EXPECT_EQ(desktop.terminations, std::vector<int>{0});
        EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.front();
        EXPECT_FALSE(fs::exists(app.bundle));
        EXPECT_TRUE(fs::exists(home / "data" / "Trash" / "files" / app.bundle.filename()));
        EXPECT_FALSE(fs::exists(menuEntry));
        return childVerdict(inherited);
    });
    if (verdict == noFanotify)
        GTEST_SKIP() << "holding a move needs fanotify, and with it CAP_SYS_ADMIN";
    EXPECT_EQ(verdict, 0);
}

struct HomeCase {
    std::string name;
    // HOME as set, or unset.
    std::optional<std::string> home;
    // Where the item lands, relative to the home folder of the password database; nothing when
    // the move is refused.
    bool moved;
};

// Root's home folder in the password database is replaced by a temporary folder; GLib, asked for
// the Trash, finds it there when HOME is unset, and nothing is put below the root folder.
TEST(TrashFaults, WithoutHomeTheTrashLiesBelowTheHomeOfThePasswordDatabase) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "replacing root's home folder in a mount namespace needs root";
    const std::vector<HomeCase> cases = {
        {"HOME unset", std::nullopt, true},
        {"HOME the root folder", "/", false},
        {"HOME relative", "home", false},
    };
    for (const HomeCase& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(fs::exists("/.local"));
        TempFolder home;
        TempFolder folder;
        // In the home folder: GLib moves nothing across mount points.
        const fs::path item = home / "Tool.app";
        writeFile(item / "Contents" / "Info.plist", "kept");
        const int verdict = runWithOwnMounts([&] {
            const int inherited = failuresSoFar();
            if (::mount(home.path().c_str(), "/root", nullptr, MS_BIND, nullptr) != 0)
                return noMountNamespace;
            if (row.home)
                ::setenv("HOME", row.home->c_str(), 1);
            else
                ::unsetenv("HOME");
            ::unsetenv("XDG_DATA_HOME");
            ::chdir(folder.path().c_str());
            QtDesktop desktop(QtDesktopSettings{});
            std::optional<std::optional<RecycleError>> answer;
            desktop.recycle({"/root/Tool.app"},
                            [&](std::optional<RecycleError> error) { answer = error; });
            EXPECT_TRUE(waitFor([&] { return answer.has_value(); }, std::chrono::seconds(10)));
            EXPECT_EQ(answer && !*answer, row.moved);
            return childVerdict(inherited);
        });
        if (verdict == noMountNamespace)
            GTEST_SKIP() << "no mount namespace can be made here";
        EXPECT_EQ(verdict, 0);
        EXPECT_EQ(fs::exists(home / ".local/share/Trash/files/Tool.app/Contents/Info.plist"),
                  row.moved);
        EXPECT_EQ(fs::exists(item), !row.moved);
        EXPECT_FALSE(fs::exists("/.local")) << "a Trash at the root folder";
        EXPECT_FALSE(fs::exists(folder / "home")) << "a Trash below the working folder";
        fs::remove_all("/.local");
    }
}

struct PreviewFaultCase {
    std::string name;
    Restrictions restrictions;
    // Lays out `folder` and answers the path the preview is written to.
    std::function<fs::path(const fs::path& folder)> prepare;
};

TEST(PreviewFaults, AFailedExportEndsWithStatusOneAndLeavesTheFolderAsItWas) {
    const auto olderImage = [](const fs::path& folder) {
        writeFile(folder / "out.png", "the older image");
        return folder / "out.png";
    };
    const std::vector<PreviewFaultCase> cases = {
        {"a path below a regular file",
         {},
         [](const fs::path& folder) {
             writeFile(folder / "file", "not a folder");
             return folder / "file" / "out.png";
         }},
        {"a folder the user may not write, holding an older image", {.asNobody = true}, olderImage},
        {"a full disk, an older image in the folder", {.fileSizeLimit = 4096}, olderImage},
    };
    for (const PreviewFaultCase& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.restrictions.asNobody && ::geteuid() != 0)
            GTEST_SKIP() << "running the program as the user \"nobody\" needs root";
        TempFolder top;
        fs::permissions(top.path(), fs::perms::owner_all | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        // The build may lie where "nobody" cannot enter (under /root): the program runs from a
        // copy of its bundle in the test's folder.
        const fs::path bundle = top / "KALDERIS R460 Installer.app";
        fs::copy(builtInstallerBundle(), bundle, fs::copy_options::recursive);
        // A home the user "nobody" may write, for the font cache and the runtime folder.
        const fs::path home = top / "home";
        fs::create_directories(home / "runtime");
        giveToNobody(home, fs::perms::owner_all);
        giveToNobody(home / "runtime", fs::perms::owner_all);
        const fs::path folder = top / "previews";
        fs::create_directories(folder);
        const fs::path target = row.prepare(folder);
        const pkgtest::Tree before = pkgtest::snapshot(folder);

        const ProcessResult run = runRestricted(bundle / "Contents" / "MacOS" / "kalderis",
                                                {"--render-preview", target.string()},
                                                {{"HOME", home.string()},
                                                 {"XDG_CONFIG_HOME", (home / "config").string()},
                                                 {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                                                 {"QT_QPA_PLATFORM", "offscreen"}},
                                                row.restrictions);

        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 1) << run.standardError;
        EXPECT_EQ(run.standardError,
                  "cannot write the preview image to \"" + target.string() + "\"\n");
        EXPECT_EQ(run.standardOutput, "");
        EXPECT_EQ(pkgtest::snapshot(folder), before);
    }
}

struct SpecialTargetCase {
    std::string name;
    // Lays out `folder` and answers the path the preview is written to.
    std::function<fs::path(const fs::path& folder)> prepare;
    // A FIFO that a reader empties while the program writes.
    bool read;
    int exitStatus;
};

std::set<fs::path> entriesOf(const fs::path& folder) {
    return {fs::directory_iterator(folder), fs::directory_iterator()};
}

// The kind and device number of what `path` names, links not followed.
std::pair<mode_t, dev_t> nodeAt(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return {0, 0};
    return {status.st_mode & S_IFMT, status.st_rdev};
}

// Run as root (as in a container build) the atomic write replaced a device node with the image:
// a device, a FIFO or a link to one takes the image directly and stays what it was.
TEST(PreviewFaults, ADeviceOrFifoTakesTheImageDirectlyAndStaysWhatItWas) {
    const auto fifo = [](const fs::path& folder) {
        if (::mkfifo((folder / "fifo").c_str(), 0600) != 0)
            throw std::runtime_error("cannot make a FIFO");
        return folder / "fifo";
    };
    const auto linkTo = [](const char* device) {
        return [device](const fs::path& folder) {
            fs::create_symlink(device, folder / "link");
            return folder / "link";
        };
    };
    const std::vector<SpecialTargetCase> cases = {
        {"/dev/null", [](const fs::path&) { return fs::path("/dev/null"); }, false, 0},
        {"/dev/full", [](const fs::path&) { return fs::path("/dev/full"); }, false, 1},
        {"a link to /dev/null", linkTo("/dev/null"), false, 0},
        {"a link to /dev/full", linkTo("/dev/full"), false, 1},
        {"a FIFO with a reader", fifo, true, 0},
        {"a FIFO without a reader", fifo, false, 1},
    };
    const auto devices = [] { return std::pair{nodeAt("/dev/null"), nodeAt("/dev/full")}; };
    const auto devicesBefore = devices();
    ASSERT_EQ(devicesBefore.first.first, S_IFCHR);
    for (const SpecialTargetCase& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        const fs::path target = row.prepare(folder.path());
        const auto nodeBefore = nodeAt(target);
        fs::create_directories(folder / "config");
        const std::set<fs::path> entriesBefore = entriesOf(folder.path());

        std::string received;
        std::atomic<bool> ended = false;
        std::thread reader;
        const int readEnd = row.read ? ::open(target.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        if (row.read) {
            reader = std::thread([&] {
                char buffer[65536];
                for (;;) {
                    const ssize_t count = ::read(readEnd, buffer, sizeof buffer);
                    if (count > 0)
                        received.append(buffer, static_cast<std::size_t>(count));
                    else if (ended)
                        break;
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        const ProcessResult run =
            runProcess(builtInstallerBundle() / "Contents" / "MacOS" / "kalderis",
                       {"--render-preview", target.string()},
                       {{"XDG_CONFIG_HOME", (folder / "config").string()},
                        {"XDG_RUNTIME_DIR", folder.path().string()},
                        {"QT_QPA_PLATFORM", "offscreen"}},
                       folder.path());
        ended = true;
        if (reader.joinable())
            reader.join();
        if (readEnd >= 0)
            ::close(readEnd);

        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, row.exitStatus) << run.standardError;
        EXPECT_EQ(run.standardError, row.exitStatus == 0 ? ""
                                                         : "cannot write the preview image to \"" +
                                                               target.string() + "\"\n");
        if (row.read) {
            EXPECT_TRUE(received.starts_with("\x89PNG\r\n")) << received.size() << " bytes";
        }
        EXPECT_EQ(nodeAt(target), nodeBefore);
        EXPECT_EQ(devices(), devicesBefore);
        EXPECT_EQ(entriesOf(folder.path()), entriesBefore) << "a temporary file beside the target";
    }
}

struct LockedStoreCase {
    std::string name;
    // The other program lets go of the lock while the save waits for it.
    bool letsGo;
    QString message;
    std::optional<InfoValue> stored;
};

// Another program holds the preference store's lock when the user saves: the window goes on (the
// main thread's timer ticks) while the save waits for the lock, a bounded time; the save then
// goes ahead or fails, and the screen says which.
TEST(PreferencesLock, ASaveWaitsForTheLockWhileTheWindowGoesOnAndTheScreenTellsTheOutcome) {
    const std::vector<LockedStoreCase> cases = {
        {"the other program lets go", true, "连接偏好已保存。", InfoValue(std::int64_t{1})},
        {"the other program holds the lock past the bound", false, "无法保存连接偏好。",
         std::nullopt},
    };
    for (const LockedStoreCase& row : cases) {
        SCOPED_TRACE(row.name);
        AppFixture app(false, {}, "R460", [](const fs::path& applications) {
            QtDesktopSettings settings;
            settings.applicationsFolder = applications;
            return std::make_unique<RecordingDesktop>(settings);
        });
        AppDelegate& delegate = app.launch();
        delegate.selectTab(Tab::connection);
        app.radioTitled("网络连接")->click();
        fs::create_directories(app.preferences->file().parent_path());
        LockHolder other(app.preferences->file().string() + ".lock");
        ASSERT_TRUE(other.locked());
        const auto answered = [&app] {
            return app.labelWithText("连接偏好已保存。") || app.labelWithText("无法保存连接偏好。");
        };
        int ticksWhileSaving = 0;
        const auto timer = app.realDesktop->scheduleRepeatingTimer(0.01, [&] {
            if (!answered())
                ++ticksWhileSaving;
        });

        app.buttonTitled("保存设置")->click();
        EXPECT_TRUE(waitFor([&] { return ticksWhileSaving >= 3; }))
            << "the window stood still while the save waited";
        if (row.letsGo)
            other.release();

        ASSERT_TRUE(waitFor(answered, std::chrono::seconds(10))) << "the save never answered";
        EXPECT_NE(app.labelWithText(row.message), nullptr);
        EXPECT_EQ(app.preferences->objectForKey(connectionChoiceKey), row.stored);
    }
}

// The real desktop services, counting the work handed to the main thread once it has run: a
// store's answer is such work.
class CountingDesktop : public QtDesktop {
  public:
    using QtDesktop::QtDesktop;
    void runOnMainThread(std::function<void()> work) override {
        QtDesktop::runOnMainThread([this, work = std::move(work)] {
            work();
            ++workDone;
        });
    }

    int workDone = 0;
};

// A save held up by another program's lock is answered after the user chose another connection:
// the answer belongs to a choice no longer shown and says nothing, while the store keeps the
// choice that was saved.
TEST(PreferencesLock, ASaveAnsweredAfterAnotherChoiceLeavesTheStatusLineEmpty) {
    CountingDesktop* desktop = nullptr;
    AppFixture app(false, {}, "R460", [&desktop](const fs::path& applications) {
        QtDesktopSettings settings;
        settings.applicationsFolder = applications;
        auto made = std::make_unique<CountingDesktop>(settings);
        desktop = made.get();
        return made;
    });
    AppDelegate& delegate = app.launch();
    delegate.selectTab(Tab::connection);
    app.radioTitled("网络连接")->click();
    fs::create_directories(app.preferences->file().parent_path());
    LockHolder other(app.preferences->file().string() + ".lock");
    ASSERT_TRUE(other.locked());
    ASSERT_NE(desktop, nullptr);
    const int workBefore = desktop->workDone;

    app.buttonTitled("保存设置")->click();
    app.radioTitled("USB 连接")->click();
    other.release();

    ASSERT_TRUE(waitFor([&] { return desktop->workDone > workBefore; }, std::chrono::seconds(10)))
        << "the save never answered";
    EXPECT_EQ(app.preferences->objectForKey(connectionChoiceKey), InfoValue(std::int64_t{1}));
    EXPECT_TRUE(app.radioTitled("USB 连接")->isChecked());
    EXPECT_EQ(app.labelWithText("连接偏好已保存。"), nullptr);
    EXPECT_EQ(app.labelWithText("无法保存连接偏好。"), nullptr);

    // Saved again, the choice shown is the one stored, and the line says so.
    app.buttonTitled("保存设置")->click();
    EXPECT_TRUE(waitFor([&] { return app.labelWithText("连接偏好已保存。") != nullptr; }));
    EXPECT_EQ(app.preferences->objectForKey(connectionChoiceKey), InfoValue(std::int64_t{0}));
}

// A corrupt store is kept aside before the save replaces it, and the tool says it saved.
TEST(CorruptStoreSave, KeepsTheCorruptBytesAsideStoresTheChoiceAndSaysSo) {
    AppFixture app(false);
    const std::string corrupt = "<plist><dict><key>connectionChoice</key><integer>2";
    writeFile(app.preferences->file(), corrupt);
    AppDelegate& delegate = app.launch();
    delegate.selectTab(Tab::connection);
    app.radioTitled("网络连接")->click();
    app.buttonTitled("保存设置")->click();

    // The save answers from the preference writer, through the main thread's work.
    EXPECT_TRUE(waitFor([&] {
        app.desktop.runMainThreadWork();
        return app.labelWithText("连接偏好已保存。") != nullptr;
    }));
    EXPECT_EQ(app.preferences->objectForKey("connectionChoice"), InfoValue(std::int64_t{1}));
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(app.preferences->file().parent_path())) {
        if (entry.path().filename().string().starts_with("com.kalderis.r460.settings.corrupt-"))
            aside.push_back(readFile(entry.path()));
    }
    EXPECT_EQ(aside, std::vector<std::string>{corrupt});
}

} // namespace
} // namespace kalderis::test
