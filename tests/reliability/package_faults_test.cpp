// Faults while the package installer replaces an installed copy: a target the user may not
// write, an installer killed at any moment, and a watcher looking while copies are replaced. The
// applications folder always holds one whole copy, the older or the newer.
#include "package_fixtures.h"
#include "pkginstaller/package.h"
#include "reliability/restricted_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using pkgtest::kBundleName;
using pkgtest::snapshot;
using test::Restrictions;

// Two packages of different versions, the trees they install, and an applications folder that
// holds the first version.
class PackageReplacementFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const std::string version : {"2", "3"}) {
            const fs::path source = temp / ("source-" + version);
            pkgtest::writeBundle(source, version);
            pkgtest::packFolder(source, kBundleName, temp / ("Driver-" + version + ".pkg"));
            trees[version] = snapshot(source / kBundleName);
        }
        pkgtest::writeBundle(target, "1");
        trees["1"] = snapshot(installed);
    }

    // The version whose whole tree the installed copy is, or "" when it is none of them.
    std::string installedVersion() const {
        const pkgtest::Tree tree = snapshot(installed);
        for (const auto& [version, expected] : trees) {
            if (tree == expected)
                return version;
        }
        return "";
    }

    test::TempFolder temp;
    const fs::path target = temp / "Applications";
    const fs::path installed = target / kBundleName;
    std::map<std::string, pkgtest::Tree> trees;
};

// How long one installation takes on this machine, so that the kills can fall inside one.
std::chrono::microseconds timeOfAnInstallation(const fs::path& package) {
    test::TempFolder folder;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 3; ++round)
        pkgtest::install(package, folder.path());
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start) /
           3;
}

// An installer installs version 2 and 3 by turns; it is killed after 0, 1 or 2 finished
// installations, at a random moment of the next one.
TEST_F(PackageReplacementFaults, AnInstallerKilledAtAnyMomentLeavesTheOldOrTheNewCopyWhole) {
    std::mt19937 random(460);
    std::uniform_int_distribution<int> installationsBeforeKill(0, 2);
    std::uniform_int_distribution<std::int64_t> killAfter(
        0, timeOfAnInstallation(temp / "Driver-2.pkg").count());
    int kills = 0;
    std::set<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    while (kills < 40 && std::chrono::steady_clock::now() < deadline) {
        int finished[2];
        ASSERT_EQ(::pipe2(finished, O_CLOEXEC), 0);
        const pid_t installer = ::fork();
        ASSERT_GE(installer, 0);
        if (installer == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (int round = 0;; ++round) {
                const fs::path package = temp / (round % 2 == 0 ? "Driver-2.pkg" : "Driver-3.pkg");
                if (!pkgtest::install(package, target).success || ::write(finished[1], "+", 1) != 1)
                    ::_exit(1);
            }
        }
        ::close(finished[1]);
        char mark = 0;
        for (int wait = installationsBeforeKill(random); wait > 0; --wait) {
            if (::read(finished[0], &mark, 1) != 1)
                break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(killAfter(random)));
        ::kill(installer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(installer, &status, 0), installer);
        ::close(finished[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the installer failed before it was killed";
        ++kills;

        SCOPED_TRACE(::testing::Message() << "kill " << kills);
        const std::string version = installedVersion();
        ASSERT_NE(version, "") << "the installed copy is missing or incomplete";
        seen.insert(version);
        // Besides the copy, at most the hidden scratch folders of interrupted installations.
        for (const auto& entry : fs::directory_iterator(target)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == kBundleName || name == kTargetLockName ||
                        name.starts_with("." + kBundleName + ".installing-"))
                << name;
        }
    }
    EXPECT_GT(kills, 5);
    EXPECT_GE(seen.size(), 2u) << "no kill came after a finished installation";

    // The leftovers of killed installers do not stand in the way of the next one, which removes
    // every one of them at once: an installer makes and locks its scratch folder under the
    // target's lock, so one that nobody holds is abandoned, however young.
    const InstallResult result = pkgtest::install(temp / "Driver-2.pkg", target);
    ASSERT_TRUE(result.success) << result.error.message() << " " << result.error.detail;
    EXPECT_EQ(installedVersion(), "2");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kTargetLockName, kBundleName}));
}

// The installer's watch looks at the applications folder while the copy is replaced: it must
// find the older copy or the newer one, never none.
TEST_F(PackageReplacementFaults, AWatcherNeverFindsTheInstalledCopyMissingWhileItIsReplaced) {
    std::atomic<bool> installing = true;
    std::atomic<int> looks = 0;
    std::atomic<int> missing = 0;
    const std::string info = (installed / "Contents" / "Info.plist").string();
    std::thread watcher([&] {
        while (installing) {
            struct stat status {};
            if (::lstat(info.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
                ++missing;
            ++looks;
        }
    });
    for (int round = 0; round < 30; ++round) {
        const fs::path package = temp / (round % 2 == 0 ? "Driver-2.pkg" : "Driver-3.pkg");
        const InstallResult result = pkgtest::install(package, target);
        EXPECT_TRUE(result.success) << result.error.message() << " " << result.error.detail;
    }
    installing = false;
    watcher.join();

    EXPECT_EQ(missing, 0) << "of " << looks << " looks";
    EXPECT_GT(looks, 0);
    EXPECT_EQ(installedVersion(), "3");
}

struct TargetFaultCase {
    std::string name;
    // Makes the applications folder or the older copy one that the user may not change.
    void (*prepare)(const fs::path& target, const fs::path& installed);
};

// As root, permission bits stop nothing: the installation runs as the user "nobody".
TEST_F(PackageReplacementFaults, ATargetTheUserMayNotChangeFailsAndLeavesEverythingAsItWas) {
    const std::vector<TargetFaultCase> cases = {
        {"an applications folder the user may not write", [](const fs::path&, const fs::path&) {}},
        {"an older copy the user may not move away",
         [](const fs::path& target, const fs::path&) {
             test::giveToNobody(target, fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
         }},
    };
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    for (const TargetFaultCase& row : cases) {
        SCOPED_TRACE(row.name);
        row.prepare(target, installed);
        const pkgtest::Tree before = snapshot(temp.path());

        const int outcome = test::runInChild(Restrictions{.asNobody = true}, [&] {
            const InstallResult result = pkgtest::install(temp / "Driver-2.pkg", target);
            return result.success ? 1 : result.error.message().empty() ? 2 : 0;
        });

        EXPECT_EQ(outcome, 0) << "1: installed, 2: failed without a message";
        EXPECT_EQ(snapshot(temp.path()), before);
        EXPECT_EQ(installedVersion(), "1");
    }
}

// Whether an administrator's consent is needed is a question of permissions alone: as "nobody",
// a folder of root's needs it, an open one or a missing one does not.
TEST_F(PackageReplacementFaults, OnlyAFolderTheUserMayNotWriteNeedsAnAdministrator) {
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(temp / "open");
    fs::permissions(temp / "open", fs::perms::all);
    const std::vector<std::pair<fs::path, bool>> rows = {
        {target, false}, {temp / "open", true}, {temp / "missing", true}};
    for (const auto& [folder, mayWrite] : rows) {
        SCOPED_TRACE(folder.string());
        const int answer = test::runInChild(Restrictions{.asNobody = true},
                                            [&] { return mayWriteFolder(folder) ? 1 : 0; });
        EXPECT_EQ(answer, mayWrite ? 1 : 0);
    }
}

} // namespace
} // namespace kalderis
