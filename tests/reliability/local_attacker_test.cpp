// Another local user against an installation that root runs. Root refuses up front a target that
// anybody but root could change; where others may only add (a sticky folder), and where a second
// root process renames root's scratch folder and flips links to a victim file in its place, the
// installation works through descriptors alone: the victim never changes, and an installation
// that reports success installed the signed bundle.
#include "package_fixtures.h"
#include "pkginstaller/package.h"
#include "pkginstaller/signature.h"
#include "reliability/restricted_process.h"
#include "support/run_process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <set>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using pkgtest::kBundleName;
using pkgtest::snapshot;

class LocalAttacker : public ::testing::Test, protected pkgtest::PackageFolders {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the rules under test are root's";
        }
        // Nobody may look into the test's folder, as into any folder on the way to /Applications.
        fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        pkgtest::writeBundle(source, "2");
        pkgtest::packFolder(source, kBundleName, package);
        signedTree = snapshot(source / kBundleName);
        test::writeFile(victim, "secret");
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    }

    test::ProcessResult installAsRoot(const fs::path& into) const {
        return test::runProcess(KALDERIS_PACKAGE_INSTALLER,
                                {"--confirm", "--target", into.string(), package.string()}, {},
                                temp.path());
    }

    void expectVictimUnchanged() const {
        struct stat status {};
        ASSERT_EQ(lstat(victim.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(test::readFile(victim), "secret");
    }

    const fs::path victim = temp / "victim";
    pkgtest::Tree signedTree;
};

struct UnsafeTargetRow {
    const char* name;
    // Makes the folder, and answers the target to install into and the folder at fault.
    std::function<std::pair<fs::path, fs::path>(const fs::path& temp)> make;
};

void chownToNobody(const fs::path& path) {
    ASSERT_EQ(lchown(path.c_str(), test::nobodyUser(), test::nobodyGroup()), 0) << path;
}

TEST_F(LocalAttacker, RootRefusesATargetAnotherUserCouldChangeBeforeWritingAnything) {
    const std::vector<UnsafeTargetRow> rows = {
        {"a target of another user's",
         [](const fs::path& temp) {
             fs::create_directories(temp / "theirs");
             chownToNobody(temp / "theirs");
             return std::pair{temp / "theirs", temp / "theirs"};
         }},
        {"a folder of another user's above the target",
         [](const fs::path& temp) {
             fs::create_directories(temp / "theirs/Applications");
             chownToNobody(temp / "theirs");
             return std::pair{temp / "theirs/Applications", temp / "theirs"};
         }},
        {"a folder that anybody may write, without the sticky bit",
         [](const fs::path& temp) {
             fs::create_directories(temp / "open");
             fs::permissions(temp / "open", fs::perms::all);
             return std::pair{temp / "open", temp / "open"};
         }},
        {"a link of another user's on the way",
         [](const fs::path& temp) {
             fs::create_directories(temp / "real");
             fs::create_directory_symlink(temp / "real", temp / "link");
             chownToNobody(temp / "link");
             return std::pair{temp / "link", temp / "link"};
         }},
        {"an installed copy of another user's",
         [](const fs::path& temp) {
             fs::create_directories(temp / "apps");
             pkgtest::writeBundle(temp / "apps", "1");
             chownToNobody(temp / "apps" / kBundleName);
             return std::pair{temp / "apps", temp / "apps" / kBundleName};
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto [into, atFault] = row.make(temp.path());
        const pkgtest::Tree before = snapshot(temp.path());

        const test::ProcessResult run = installAsRoot(into);

        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_NE(run.standardError.find("不能以管理员身份安装到“" + into.string() + "”"),
                  std::string::npos)
            << run.standardError;
        EXPECT_NE(run.standardError.find("“" + atFault.string() + "”"), std::string::npos);
        EXPECT_EQ(snapshot(temp.path()), before);
    }
}

TEST_F(LocalAttacker, ASymbolicLinkRootOwnsAndASharedStickyFolderAreFine) {
    fs::create_directories(temp / "real");
    fs::create_directory_symlink(temp / "real", temp / "link");
    fs::create_directories(temp / "shared");
    fs::permissions(temp / "shared", fs::perms::all | fs::perms::sticky_bit);
    for (const fs::path& into : {temp / "link", temp / "shared"}) {
        SCOPED_TRACE(into.string());
        const test::ProcessResult run = installAsRoot(into);
        EXPECT_EQ(run.exitStatus, 0) << run.standardError;
        EXPECT_EQ(snapshot(into / kBundleName), signedTree);
    }
}

// The attack: rename root's scratch folder away, put a folder of one's own in its place whose
// sub-folders keep changing places with links to the victim, and plant look-alike scratch
// folders full of such links for root's sweep. It never writes into root's scratch folder
// itself, which only root can, and root may write anything anyway. Runs until it is killed; writes
// a byte to `acted` for every move that the file system allowed.
[[noreturn]] void attack(const fs::path& target, const fs::path& victim, int acted) {
    const int folder = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string bundle = kBundleName;
    for (unsigned round = 0;; ++round) {
        std::vector<std::string> scratch;
        if (DIR* listing = opendir(target.c_str())) {
            while (const dirent* entry = readdir(listing)) {
                const std::string name = entry->d_name;
                if (name.find(".installing-") != std::string::npos &&
                    name.find("decoy") == std::string::npos) {
                    scratch.push_back(name);
                }
            }
            closedir(listing);
        }
        std::vector<std::string> places = scratch;
        places.push_back("." + bundle + ".installing-decoy" + std::to_string(round % 4));
        for (const std::string& name : places) {
            const std::string moved = "moved-" + std::to_string(round);
            const bool decoy = name.find("decoy") != std::string::npos;
            // Only a folder of its own: what is inside root's scratch folder is root's, and a
            // second root process that writes there could as well write the bundle itself.
            if (!decoy && renameat(folder, name.c_str(), folder, moved.c_str()) != 0) {
                continue;
            }
            if (!decoy) {
                [[maybe_unused]] const auto ignored = write(acted, "r", 1);
            }
            mkdirat(folder, name.c_str(), 0777);
            const int prepared = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (prepared < 0) {
                continue;
            }
            mkdirat(prepared, bundle.c_str(), 0777);
            symlinkat(victim.c_str(), prepared, "flip");
            const int inside =
                openat(prepared, bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (inside >= 0) {
                mkdirat(inside, "Contents", 0777);
                symlinkat(victim.c_str(), inside, "flip");
            }
            for (int flip = 0; flip < 50; ++flip) {
                if (renameat2(prepared, bundle.c_str(), prepared, "flip", RENAME_EXCHANGE) == 0) {
                    [[maybe_unused]] const auto ignored = write(acted, "f", 1);
                }
                if (inside >= 0) {
                    renameat2(inside, "Contents", inside, "flip", RENAME_EXCHANGE);
                }
            }
            if (inside >= 0) {
                close(inside);
            }
            close(prepared);
        }
    }
}

struct AttackRow {
    const char* name;
    bool attackerIsNobody;
    fs::perms targetMode;
};

TEST_F(LocalAttacker, AnAttackerDuringTheInstallationNeverReachesTheVictim) {
    const std::vector<AttackRow> rows = {
        {"another user, in a sticky folder that anybody may write", true,
         fs::perms::all | fs::perms::sticky_bit},
        {"a second root process, in a folder of root's", false,
         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
             fs::perms::others_read | fs::perms::others_exec},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path into = temp / "attacked";
        fs::remove_all(into);
        fs::create_directories(into);
        fs::permissions(into, row.targetMode);
        std::size_t attacks = 0;
        int installed = 0;
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(round);
            int acted[2];
            ASSERT_EQ(pipe2(acted, O_CLOEXEC | O_NONBLOCK), 0);
            const pid_t attacker = fork();
            ASSERT_GE(attacker, 0);
            if (attacker == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (row.attackerIsNobody &&
                    (setgroups(0, nullptr) != 0 || setgid(test::nobodyGroup()) != 0 ||
                     setuid(test::nobodyUser()) != 0)) {
                    _exit(126);
                }
                attack(into, victim, acted[1]);
            }
            close(acted[1]);
            const test::ProcessResult run = installAsRoot(into);
            kill(attacker, SIGKILL);
            waitpid(attacker, nullptr, 0);
            char marks[4096];
            for (ssize_t got; (got = read(acted[0], marks, sizeof marks)) > 0;) {
                attacks += static_cast<std::size_t>(got);
            }
            close(acted[0]);

            expectVictimUnchanged();
            if (run.exitStatus == 0) {
                ++installed;
                EXPECT_EQ(snapshot(into / kBundleName), signedTree);
            } else {
                EXPECT_NE(run.standardError.find("kalderis-package-installer: "),
                          std::string::npos);
                EXPECT_EQ(run.standardError.find("kalderis-package-installer:  ("),
                          std::string::npos)
                    << "a failure without a sentence";
            }
        }
        EXPECT_GT(attacks, 0u) << "the attacker never got to move anything";
        EXPECT_GT(installed, 0) << "no installation got through; each should, or say why";
    }
}

} // namespace
} // namespace kalderis
