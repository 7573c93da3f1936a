// "卸载…" on a copy installed for everyone, as a normal user meets it: the user "nobody" asks the
// real desktop services to move /Applications/KALDERIS R460.app, installed by root with the real
// package installer, to the Trash; the real pkexec asks the real polkit daemon, whose rules answer
// yes or no, and the copy's own remover does the move as root. Everything runs in a private copy
// of the machine (tests/support/private-polkit.sh): the test program starts itself there, and the
// part inside does the work and checks the machine as it is then.
#include "core/update.h"
#include "package_fixtures.h"
#include "platform/linux/menu_entry.h"
#include "platform/qt/qt_desktop.h"
#include "reliability/restricted_process.h"
#include "support/bundle_fixture.h"
#include "support/temp_folder.h"
#include "support/wait_for.h"

#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <regex>
#include <set>

namespace kalderis::test {
namespace {

namespace fs = std::filesystem;

const fs::path applications = "/Applications";
const fs::path installed = "/Applications/KALDERIS R460.app";
const fs::path remover = installed / "Contents" / "MacOS" / "kalderis-remove";
const fs::path menuEntry = "/usr/local/share/applications/com.kalderis.r460.center.desktop";
const fs::path menuIcon =
    "/usr/local/share/icons/hicolor/scalable/apps/com.kalderis.r460.center.svg";
const fs::path action = "/usr/share/polkit-1/actions/com.kalderis.r460.remove.policy";
const std::string removeAction = "com.kalderis.r460.remove";
const std::string genericAction = "org.freedesktop.policykit.exec";

constexpr const char* insideVariable = "KALDERIS_PRIVATE_COPY_ROW";

// The row of the table that the part inside the private copy runs; nothing outside it.
std::optional<int> rowInside() {
    const char* row = std::getenv(insideVariable);
    return row ? std::optional<int>(std::atoi(row)) : std::nullopt;
}

// Runs the running test again inside a private copy of the machine, for the row `row`, with
// `options` for private-polkit.sh; the test fails with the inner run's output when it fails.
void runInsidePrivateCopy(int row, const std::vector<std::string>& options) {
    std::vector<std::string> arguments = options;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    arguments.insert(arguments.end(), {"--", fs::read_symlink("/proc/self/exe").string(),
                                       std::string("--gtest_filter=") + test->test_suite_name() +
                                           "." + test->name()});
    const ProcessResult run =
        runProcess(KALDERIS_PRIVATE_POLKIT, arguments, {{insideVariable, std::to_string(row)}},
                   fs::current_path(), std::chrono::seconds(150));
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
    // The test ran there, and is not merely absent.
    EXPECT_THAT(run.standardOutput, ::testing::HasSubstr("[  PASSED  ] 1 test."))
        << run.standardOutput;
}

bool skipWithoutRoot() {
    return ::geteuid() != 0;
}

// Installs the device settings tool for everyone, as an administrator does, with the real package
// installer; the applications folder is made first, as on a machine that has none.
void installForEveryone() {
    fs::create_directories(applications);
    fs::permissions(applications, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    const ProcessResult install =
        runProcess(builtPackageInstaller(),
                   {"--confirm", "--target", applications.string(),
                    (builtInstallerBundle() / "Contents" / "Resources" / "Driver.pkg").string()},
                   {}, "/");
    ASSERT_EQ(install.exitStatus, 0) << install.standardError;
    ASSERT_TRUE(fs::is_regular_file(remover));
}

// polkit's daemon reads a new action file on its own; it is there once pkaction lists it.
void waitForAction(const std::string& id) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (runProcess("/usr/bin/pkaction", {"--action-id", id}, {}, "/").exitStatus == 0)
            return;
        ::usleep(100 * 1000);
    }
    ADD_FAILURE() << "polkit never listed " << id;
}

// What the person reads after "卸载…" on `item` as the user nobody: "moved", or the sentence of
// the alert, made by the application's own update() from the desktop's answer.
std::string uninstallAsNobody(const fs::path& item, QtDesktopSettings settings,
                              const std::map<std::string, std::string>& environment = {}) {
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const int status = runInChild({.asNobody = true}, [&] {
        ::close(channel[0]);
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        int argc = 1;
        char name[] = "removal_tests";
        char* argv[] = {name, nullptr};
        QCoreApplication application(argc, argv);
        std::string said = "no answer";
        {
            QtDesktop desktop(std::move(settings));
            std::optional<std::optional<RecycleError>> answer;
            desktop.recycle({item}, [&](std::optional<RecycleError> error) { answer = error; });
            if (waitFor([&] { return answer.has_value(); }, std::chrono::seconds(60))) {
                said = "moved";
                if (*answer) {
                    const Update update =
                        kalderis::update(AppState{}, action::TrashAnswered{**answer});
                    said =
                        update.effects.empty()
                            ? "no alert"
                            : std::get<effect::ShowAlert>(update.effects.front()).alert.messageText;
                }
            }
        }
        const bool written =
            ::write(channel[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        return written ? 0 : 1;
    });
    ::close(channel[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    return status == 0 ? said : "the child ended with " + std::to_string(status);
}

QtDesktopSettings realSettings() {
    QtDesktopSettings settings;
    settings.dataFolder = systemDataFolder;
    return settings;
}

struct Owner {
    uid_t user;
    gid_t group;
    mode_t mode;
};

Owner ownerOf(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return {static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0};
    return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

// Every entry below `root` and `root` itself whose owner is not `user`.
std::vector<std::string> notOwnedBy(const fs::path& root, uid_t user) {
    std::vector<std::string> others;
    if (ownerOf(root).user != user)
        others.push_back(root.string());
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (ownerOf(it->path()).user != user)
            others.push_back(it->path().string());
    }
    return others;
}

// Everything below `root` by relative path: type, permission bits, size, inode and, for a link,
// its target. A rename keeps every inode, so the same layout elsewhere is the very same copy, and
// nothing is read: a copy of the tool's debug build is large.
std::map<std::string, std::string> layoutOf(const fs::path& root) {
    std::map<std::string, std::string> layout;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        struct stat status {};
        if (::lstat(it->path().c_str(), &status) != 0)
            continue;
        std::string line = std::to_string(status.st_mode) + " " + std::to_string(status.st_size) +
                           " " + std::to_string(status.st_ino);
        if (S_ISLNK(status.st_mode))
            line += " -> " + fs::read_symlink(it->path()).string();
        layout[it->path().lexically_relative(root).string()] = line;
    }
    return layout;
}

std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

const std::string nobodyTrash = "/.Trash-" + std::to_string(65534);

struct GrantedCase {
    std::string name;
    // The action file stays as the installation wrote it, or goes: pkexec then asks with
    // polkit's generic action.
    bool withActionFile;
};

TEST(Removal, WithConsentTheCopyGoesToTheUsersTrashOnItsDiskAndIsTheirs) {
    const std::vector<GrantedCase> cases = {
        {"the removal's own action", true},
        {"polkit's generic action", false},
    };
    if (const std::optional<int> row = rowInside()) {
        const GrantedCase& granted = cases.at(static_cast<std::size_t>(*row));
        ASSERT_NO_FATAL_FAILURE(installForEveryone());
        // The installation wrote the action that names this copy's remover and what goes.
        const std::string policy = readFile(action);
        EXPECT_THAT(policy, ::testing::HasSubstr("<action id=\"com.kalderis.r460.remove\">"));
        EXPECT_THAT(policy,
                    ::testing::HasSubstr("<annotate key=\"org.freedesktop.policykit.exec.path\">" +
                                         remover.string() + "</annotate>"));
        EXPECT_THAT(policy, ::testing::HasSubstr("<message>要把“/Applications/KALDERIS R460.app”"
                                                 "移到您的废纸篓，需要管理员授权。</message>"));
        EXPECT_THAT(policy, ::testing::HasSubstr("<allow_active>auth_admin_keep</allow_active>"));
        EXPECT_EQ(ownerOf(action).mode, 0644u);
        if (granted.withActionFile)
            waitForAction(removeAction);
        else
            fs::remove(action);
        EXPECT_TRUE(fs::exists(menuEntry));
        EXPECT_TRUE(fs::exists(menuIcon));
        const auto before = layoutOf(installed);
        const std::set<std::string> topBefore = entriesOf("/");

        EXPECT_EQ(uninstallAsNobody(installed, realSettings()), "moved");

        const fs::path trashed = nobodyTrash + "/files/KALDERIS R460.app";
        EXPECT_FALSE(fs::exists(fs::symlink_status(installed)));
        EXPECT_EQ(layoutOf(trashed), before) << "the copy is not whole in the Trash";
        EXPECT_THAT(notOwnedBy(nobodyTrash, 65534), ::testing::IsEmpty());
        for (const char* folder : {"", "/files", "/info"}) {
            EXPECT_EQ(ownerOf(nobodyTrash + folder).mode, 0700u) << folder;
            EXPECT_EQ(ownerOf(nobodyTrash + folder).group, 65534u) << folder;
        }
        EXPECT_EQ(ownerOf(trashed).group, 65534u);
        const std::string record = readFile(nobodyTrash + "/info/KALDERIS R460.app.trashinfo");
        EXPECT_TRUE(std::regex_match(record, std::regex("\\[Trash Info\\]\n"
                                                        "Path=Applications/KALDERIS%20R460\\.app\n"
                                                        "DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:"
                                                        "\\d\\d:\\d\\d\n")))
            << record;
        EXPECT_FALSE(fs::exists(menuEntry));
        EXPECT_FALSE(fs::exists(menuIcon));
        EXPECT_FALSE(fs::exists(action));
        // Nothing else was made at the top of the disk: no folder the move was built in is left.
        std::set<std::string> topAfter = entriesOf("/");
        topAfter.erase(".Trash-65534");
        EXPECT_EQ(topAfter, topBefore);
        return;
    }
    if (skipWithoutRoot())
        GTEST_SKIP() << "a private copy of the machine needs root";
    for (std::size_t row = 0; row < cases.size(); ++row) {
        SCOPED_TRACE(cases[row].name);
        runInsidePrivateCopy(static_cast<int>(row),
                             {"--without", "/Applications", "--allow",
                              cases[row].withActionFile ? removeAction : genericAction});
    }
}

struct RefusedCase {
    std::string name;
    std::vector<std::string> options;
    // Made before the user asks, inside the private copy.
    std::function<void()> prepare;
    std::string sentence;
};

// Consent refused, a copy on a read-only mount: the sentence says why and what to do, and
// nothing has changed.
TEST(Removal, WithoutTheMoveNothingChangesAndTheSentenceSaysWhy) {
    const std::string item = "“KALDERIS R460.app”无法移到废纸篓。\n";
    const std::vector<RefusedCase> cases = {
        {"consent refused",
         {"--answer", "no", "--allow", removeAction, "--allow", genericAction},
         [] { waitForAction(removeAction); },
         item + "没有获得管理员授权（授权被拒绝，或者没有可以询问密码的程序），它仍在原来的位置。"
                "请安装 polkit 身份验证代理后重试，或者在终端中运行：\n"
                "pkexec '/Applications/KALDERIS R460.app/Contents/MacOS/kalderis-remove'"},
        {"the applications folder mounted read-only",
         {"--allow", removeAction},
         [] {
             waitForAction(removeAction);
             ASSERT_EQ(::mount("/Applications", "/Applications", nullptr, MS_BIND, nullptr), 0);
             ASSERT_EQ(::mount(nullptr, "/Applications", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                               nullptr),
                       0);
         },
         item + "它所在的文件系统是只读的，无法移动。请先把该文件系统挂载为可写，然后重试。"},
    };
    if (const std::optional<int> row = rowInside()) {
        const RefusedCase& refused = cases.at(static_cast<std::size_t>(*row));
        ASSERT_NO_FATAL_FAILURE(installForEveryone());
        ASSERT_NO_FATAL_FAILURE(refused.prepare());
        const auto before = layoutOf(installed);
        const std::set<std::string> topBefore = entriesOf("/");

        EXPECT_EQ(uninstallAsNobody(installed, realSettings()), refused.sentence);

        EXPECT_EQ(layoutOf(installed), before);
        EXPECT_THAT(notOwnedBy(installed, 0), ::testing::IsEmpty());
        EXPECT_EQ(entriesOf("/"), topBefore);
        EXPECT_TRUE(fs::exists(menuEntry));
        EXPECT_TRUE(fs::exists(menuIcon));
        EXPECT_TRUE(fs::exists(action));
        return;
    }
    if (skipWithoutRoot())
        GTEST_SKIP() << "a private copy of the machine needs root";
    for (std::size_t row = 0; row < cases.size(); ++row) {
        SCOPED_TRACE(cases[row].name);
        std::vector<std::string> options = {"--without", "/Applications"};
        options.insert(options.end(), cases[row].options.begin(), cases[row].options.end());
        runInsidePrivateCopy(static_cast<int>(row), options);
    }
}

struct UnsafeCase {
    std::string name;
    // Changes the machine before the user asks, and answers what undoes it.
    std::function<std::function<void()>()> prepare;
    std::string reason;
};

// Where even an administrator's consent must not move the copy, the remover refuses before it
// writes anything: a folder above the copy that others may change, a copy that is not root's, a
// Trash folder on its disk that is not the user's. The user reads why, and what an administrator
// runs instead.
TEST(Removal, TheRemoverRefusesACopyOrTrashThatOthersMayChange) {
    const std::string command =
        "sudo rm -r -- '/Applications/KALDERIS R460.app' "
        "/usr/local/share/applications/com.kalderis.r460.center.desktop "
        "/usr/local/share/icons/hicolor/scalable/apps/com.kalderis.r460.center.svg";
    const std::vector<UnsafeCase> cases = {
        {"the applications folder may be written by another group",
         [] {
             EXPECT_EQ(::chown(applications.c_str(), 0, 1), 0);
             fs::permissions(applications, fs::perms::group_write, fs::perm_options::add);
             return std::function<void()>([] {
                 fs::permissions(applications, fs::perms::group_write, fs::perm_options::remove);
                 EXPECT_EQ(::chown(applications.c_str(), 0, 0), 0);
             });
         },
         "它或它上层的文件夹可以被管理员以外的用户改动，即使有管理员授权也不会移动它。"
         "请管理员检查后运行：\n"},
        {"the copy is another user's",
         [] {
             EXPECT_EQ(::chown(installed.c_str(), 1, 1), 0);
             return std::function<void()>([] { EXPECT_EQ(::chown(installed.c_str(), 0, 0), 0); });
         },
         "它或它上层的文件夹可以被管理员以外的用户改动，即使有管理员授权也不会移动它。"
         "请管理员检查后运行：\n"},
        {"the Trash folder on its disk is another user's",
         [] {
             fs::create_directories(nobodyTrash);
             EXPECT_EQ(::chown(nobodyTrash.c_str(), 1, 1), 0);
             return std::function<void()>([] { fs::remove_all(nobodyTrash); });
         },
         "这个磁盘上您的废纸篓文件夹不属于您，或者不是文件夹，因此无法使用。请管理员运行：\n"},
        {"the Trash folder on its disk is a link",
         [] {
             fs::create_directories("/root-only-trash");
             fs::create_symlink("/root-only-trash", nobodyTrash);
             return std::function<void()>([] {
                 fs::remove(nobodyTrash);
                 EXPECT_TRUE(fs::is_empty("/root-only-trash"));
                 fs::remove("/root-only-trash");
             });
         },
         "这个磁盘上您的废纸篓文件夹不属于您，或者不是文件夹，因此无法使用。请管理员运行：\n"},
    };
    if (rowInside()) {
        ASSERT_NO_FATAL_FAILURE(installForEveryone());
        waitForAction(removeAction);
        for (const UnsafeCase& row : cases) {
            SCOPED_TRACE(row.name);
            const std::function<void()> undo = row.prepare();
            const auto before = layoutOf(installed);
            const std::set<std::string> topBefore = entriesOf("/");

            EXPECT_EQ(uninstallAsNobody(installed, realSettings()),
                      "“KALDERIS R460.app”无法移到废纸篓。\n" + row.reason + command);

            EXPECT_EQ(layoutOf(installed), before);
            EXPECT_EQ(entriesOf("/"), topBefore);
            EXPECT_TRUE(fs::exists(menuEntry));
            EXPECT_TRUE(fs::exists(action));
            undo();
        }
        return;
    }
    if (skipWithoutRoot())
        GTEST_SKIP() << "a private copy of the machine needs root";
    runInsidePrivateCopy(0, {"--without", "/Applications", "--allow", removeAction});
}

// The problem as users met it: a read-only home no longer stands in the way, as the copy goes to
// the Trash on its own disk.
TEST(Removal, AReadOnlyHomeDoesNotStopTheMove) {
    if (rowInside()) {
        ASSERT_NO_FATAL_FAILURE(installForEveryone());
        waitForAction(removeAction);
        const fs::path home = "/tmp/kalderis-read-only-home";
        fs::create_directories(home / ".local" / "share");
        ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::mount(home.c_str(), home.c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(
            ::mount(nullptr, home.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);

        EXPECT_EQ(uninstallAsNobody(installed, realSettings(),
                                    {{"HOME", home.string()},
                                     {"XDG_DATA_HOME", (home / ".local" / "share").string()}}),
                  "moved");

        EXPECT_FALSE(fs::exists(fs::symlink_status(installed)));
        EXPECT_TRUE(fs::is_directory(nobodyTrash + "/files/KALDERIS R460.app"));
        ::umount(home.c_str());
        fs::remove_all(home);
        return;
    }
    if (skipWithoutRoot())
        GTEST_SKIP() << "a private copy of the machine needs root";
    runInsidePrivateCopy(0, {"--without", "/Applications", "--allow", removeAction});
}

// A process of the user's own swaps the folders of their Trash for links to a folder of root's,
// and back, in a tight loop, while root moves copies into that Trash again and again. Each move
// ends as a correct move, the copy whole and the user's, or as a clear failure with the copy
// whole where it was; root writes nothing outside the user's own folders and follows no link.
TEST(Removal, AUserSwappingTheirTrashFoldersGetsAMoveOrAClearFailureAndNothingOfRoots) {
    if (rowInside()) {
        ASSERT_NO_FATAL_FAILURE(installForEveryone());
        waitForAction(removeAction);
        // A small copy of the tool: its remover, and a tree to hand over.
        const fs::path pristine = "/root-only/KALDERIS R460.app";
        fs::create_directories(pristine / "Contents" / "MacOS");
        fs::create_directories(pristine / "Contents" / "Resources" / "deeper");
        fs::copy_file(installed / "Contents" / "Info.plist", pristine / "Contents" / "Info.plist");
        fs::copy_file(remover, pristine / "Contents" / "MacOS" / "kalderis-remove");
        writeFile(pristine / "Contents" / "Resources" / "deeper" / "file", "kept");
        fs::create_symlink("deeper/file", pristine / "Contents" / "Resources" / "link");
        fs::remove_all(installed);
        const pkgtest::Tree copy = pkgtest::snapshot(pristine);
        // Root's folder that the links point to, and the user's Trash as after a first use.
        const fs::path victim = "/victim";
        fs::create_directories(victim);
        const pkgtest::Tree victimBefore = pkgtest::snapshot(victim);
        const fs::path trash = nobodyTrash;
        for (const fs::path& folder : {trash, trash / "files", trash / "info"}) {
            fs::create_directories(folder);
            giveToNobody(folder, fs::perms::owner_all);
        }
        // Names the move would take first are links already.
        fs::create_symlink(victim / "record", trash / "info" / "KALDERIS R460.app.trashinfo");
        fs::create_symlink(victim, trash / "files" / "KALDERIS R460.2.app");
        ASSERT_EQ(::lchown((trash / "info" / "KALDERIS R460.app.trashinfo").c_str(), 65534, 65534),
                  0);
        ASSERT_EQ(::lchown((trash / "files" / "KALDERIS R460.2.app").c_str(), 65534, 65534), 0);
        const std::set<std::string> topBefore = entriesOf("/");

        const std::string names[2][2] = {{trash / "files", trash / "files.away"},
                                         {trash / "info", trash / "info.away"}};
        const std::string target = victim.string();
        const pid_t attacker = ::fork();
        ASSERT_GE(attacker, 0);
        if (attacker == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(126);
            for (unsigned round = 0;; ++round) {
                const std::string* pair = names[round % 2];
                ::rename(pair[0].c_str(), pair[1].c_str());
                ::symlink(target.c_str(), pair[0].c_str());
                ::sched_yield();
                ::unlink(pair[0].c_str());
                ::rename(pair[1].c_str(), pair[0].c_str());
                // A breath between swaps, so that some moves meet the folders as they were.
                if (round % 64 == 63)
                    ::usleep(2000);
            }
        }
        int moved = 0;
        int refused = 0;
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            fs::copy(pristine, installed,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            const ProcessResult run =
                runRestricted("/usr/bin/pkexec", {remover.string()}, {}, {.asNobody = true});
            if (run.exitStatus == 0) {
                ++moved;
                EXPECT_THAT(run.standardOutput, ::testing::StartsWith("status 0 "));
                EXPECT_FALSE(fs::exists(fs::symlink_status(installed)));
                const std::string trashed =
                    run.standardOutput.substr(9, run.standardOutput.size() - 10);
                // As the status line writes it, percent-encoded.
                EXPECT_THAT(trashed,
                            ::testing::StartsWith(nobodyTrash + "/files/KALDERIS%20R460."));
                continue;
            }
            ++refused;
            EXPECT_EQ(run.exitStatus, 1) << run.standardOutput << run.standardError;
            EXPECT_THAT(run.standardOutput, ::testing::MatchesRegex("status [0-9]+\n"));
            EXPECT_EQ(pkgtest::snapshot(installed), copy);
            EXPECT_THAT(notOwnedBy(installed, 0), ::testing::IsEmpty());
            fs::remove_all(installed);
        }
        ::kill(attacker, SIGKILL);
        ::waitpid(attacker, nullptr, 0);
        std::cout << moved << " moved, " << refused << " refused\n";

        EXPECT_EQ(pkgtest::snapshot(victim), victimBefore);
        EXPECT_EQ(ownerOf(victim).user, 0u);
        EXPECT_EQ(entriesOf("/"), topBefore);
        // Whatever root made or moved in the Trash is the user's: every copy that arrived there
        // is whole.
        EXPECT_THAT(notOwnedBy(trash, 65534), ::testing::IsEmpty());
        int whole = 0;
        for (const auto& entry : fs::recursive_directory_iterator(trash)) {
            if (entry.symlink_status().type() == fs::file_type::directory &&
                entry.path().filename().string().starts_with("KALDERIS R460.")) {
                EXPECT_EQ(pkgtest::snapshot(entry.path()), copy) << entry.path();
                ++whole;
            }
        }
        EXPECT_EQ(whole, moved);
        return;
    }
    if (skipWithoutRoot())
        GTEST_SKIP() << "a private copy of the machine needs root";
    // The first move takes the removal's action away with the copy: pkexec then asks with polkit's
    // generic one.
    runInsidePrivateCopy(
        0, {"--without", "/Applications", "--allow", removeAction, "--allow", genericAction});
}

// The person quits while the consent dialog is still up: the desktop's end calls the asking off
// (pkexec still runs as the user then, so a signal reaches it) and answers nothing. The asking is
// a stand-in here, a process that waits as pkexec waits for the person, since no consent dialog
// stays open without a person in front of it.
TEST(Removal, QuittingWhileConsentIsAskedEndsTheAskingAndAnswersNothing) {
    if (skipWithoutRoot())
        GTEST_SKIP() << "a copy that the user nobody may not move needs root";
    TempFolder folder;
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    const fs::path bundle = folder / "KALDERIS R460.app";
    writeFile(bundle / "Contents" / "MacOS" / "kalderis-remove", "a program");
    const fs::path notes = folder / "notes";
    fs::create_directories(notes);
    giveToNobody(notes, fs::perms::owner_all);
    const fs::path asking = notes / "asking";

    const int verdict = runInChild({.asNobody = true}, [&] {
        int argc = 1;
        char name[] = "removal_tests";
        char* argv[] = {name, nullptr};
        QCoreApplication application(argc, argv);
        bool answered = false;
        bool asked = false;
        {
            QtDesktopSettings settings;
            settings.elevationCommand = {
                "/bin/sh", "-c", "echo $$ > '" + asking.string() + "'; exec sleep 60", "sh"};
            QtDesktop desktop(settings);
            desktop.recycle({bundle}, [&](std::optional<RecycleError>) { answered = true; });
            asked = waitFor(
                [&] {
                    std::error_code missing;
                    return fs::file_size(asking, missing) > 0 && !missing;
                },
                std::chrono::seconds(20));
        }
        QCoreApplication::processEvents();
        return asked && !answered ? 0 : 1;
    });
    EXPECT_EQ(verdict, 0) << "the asking did not begin, or the desktop answered after its end";
    const pid_t pid = std::stoi(readFile(asking));
    EXPECT_NE(::kill(pid, 0), 0) << "the asking goes on after the desktop's end";
    EXPECT_TRUE(fs::exists(bundle / "Contents" / "MacOS" / "kalderis-remove"));
}

struct NoConsentCase {
    std::string name;
    // Lays out the bundle, root's, in `folder`.
    std::function<void(const fs::path& bundle)> prepare;
    std::vector<std::string> elevationCommand;
    std::string reason;
};

// Where consent cannot be asked at all, the sentence says what to install, or what an
// administrator runs. The copy lies in a folder of root's that nobody may change, as in
// /Applications; nothing of the machine outside the test's folder is involved.
TEST(Removal, WhereNoConsentCanBeAskedTheSentenceSaysWhatToDo) {
    if (skipWithoutRoot())
        GTEST_SKIP() << "a copy that the user nobody may not move needs root";
    const std::vector<NoConsentCase> cases = {
        {"pkexec is not installed",
         [](const fs::path& bundle) {
             writeFile(bundle / "Contents" / "MacOS" / "kalderis-remove", "a program");
         },
         {"/nonexistent/pkexec"},
         "只有管理员可以移动它，但本机无法请求管理员授权。请安装 pkexec 和 polkit "
         "身份验证代理后重试，或者请管理员运行：\n"},
        {"the copy has no remover",
         [](const fs::path& bundle) { writeFile(bundle / "Contents" / "Info.plist", "<plist/>"); },
         {"pkexec"},
         "只有管理员可以移动它，但这个副本缺少卸载助手程序。请管理员运行：\n"},
    };
    for (const NoConsentCase& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
        const fs::path bundle = folder / "KALDERIS R460.app";
        row.prepare(bundle);
        const auto before = layoutOf(bundle);
        QtDesktopSettings settings;
        settings.elevationCommand = row.elevationCommand;

        EXPECT_EQ(uninstallAsNobody(bundle, settings), "“KALDERIS R460.app”无法移到废纸篓。\n" +
                                                           row.reason + "sudo rm -r -- '" +
                                                           bundle.string() + "'");
        EXPECT_EQ(layoutOf(bundle), before);
    }
}

} // namespace
} // namespace kalderis::test
