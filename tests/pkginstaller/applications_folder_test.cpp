// No Linux machine has the applications folder that every Mac has. Root makes it on the first
// installation into it, as a system folder: owned by root, mode 0755 whatever the umask or the
// folder it is made in. No other missing target is made, and a normal user makes nothing.
#include "package_fixtures.h"
#include "pkginstaller/package.h"
#include "reliability/restricted_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using pkgtest::kBundleName;
using pkgtest::snapshot;

class ApplicationsFolder : public ::testing::Test, protected pkgtest::PackageFolders {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "only root makes the applications folder";
        }
        fs::remove(target);
        pkgtest::writeBundle(source, "2");
        pkgtest::packFolder(source, kBundleName, package);
    }

    static InstallControl into(const fs::path& applications) {
        InstallControl control;
        control.applicationsFolder = applications;
        return control;
    }
};

struct MadeRow {
    const char* name;
    mode_t umask;
    // Readies the folder the applications folder is made in.
    std::function<void(const fs::path& parent)> prepare;
};

TEST_F(ApplicationsFolder, RootMakesTheMissingOneAsASystemFolderAndInstallsIntoIt) {
    const std::vector<MadeRow> rows = {
        {"a umask that closes everything to others", 077, [](const fs::path&) {}},
        {"a umask that opens everything", 0, [](const fs::path&) {}},
        {"a parent that hands down its group and set-group-ID bit", 022,
         [](const fs::path& parent) {
             ASSERT_EQ(chown(parent.c_str(), 0, test::nobodyGroup()), 0);
             ASSERT_EQ(chmod(parent.c_str(), 02755), 0);
         }},
    };
    for (const MadeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path parent = temp / row.name;
        fs::create_directory(parent);
        row.prepare(parent);
        const fs::path applications = parent / "Applications";
        const mode_t previous = umask(row.umask);

        const InstallResult result = pkgtest::install(package, applications, into(applications));

        umask(previous);
        EXPECT_TRUE(result.success) << result.error.message() << " " << result.error.detail;
        struct stat status {};
        ASSERT_EQ(lstat(applications.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0755u);
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(status.st_gid, 0u);
        EXPECT_EQ(snapshot(applications / kBundleName), snapshot(source / kBundleName));
    }
}

TEST_F(ApplicationsFolder, NoOtherMissingTargetIsMade) {
    const fs::path applications = temp / "Applications";
    fs::create_directory(temp / "other");
    const std::vector<std::pair<const char*, fs::path>> rows = {
        {"another name beside it", temp / "Programs"},
        {"its name in another folder", temp / "other/Applications"},
        {"a folder inside it", applications / "Printers"},
    };
    const pkgtest::Tree before = snapshot(temp.path());
    for (const auto& [name, missing] : rows) {
        SCOPED_TRACE(name);

        const InstallResult result = pkgtest::install(package, missing, into(applications));

        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error.problem, Problem::TargetMissing) << result.error.detail;
        EXPECT_EQ(result.error.message(), "目标文件夹“" + missing.string() + "”不存在。");
        EXPECT_EQ(snapshot(temp.path()), before);
    }
}

// A link in the missing folder's place is no folder: root makes nothing where it points, its own
// link or another user's.
TEST_F(ApplicationsFolder, NothingIsMadeThroughALinkInItsPlace) {
    const fs::path applications = temp / "Applications";
    fs::create_directory_symlink(temp / "elsewhere", applications);
    for (const bool othersLink : {false, true}) {
        SCOPED_TRACE(othersLink ? "another user's link" : "root's link");
        if (othersLink) {
            ASSERT_EQ(lchown(applications.c_str(), test::nobodyUser(), test::nobodyGroup()), 0);
        }

        const InstallResult result = pkgtest::install(package, applications, into(applications));

        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error.problem, othersLink ? Problem::UnsafeTarget : Problem::TargetMissing)
            << result.error.detail;
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "elsewhere")));
        EXPECT_TRUE(fs::is_symlink(applications));
    }
}

// A normal user does not try, even where the folder it would be made in lets everybody add to
// it: the applications folder is root's to make.
TEST_F(ApplicationsFolder, ANormalUserMakesNothing) {
    fs::permissions(temp.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const fs::path shared = temp / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path applications = shared / "Applications";

    const int problem = test::runInChild({.asNobody = true}, [&] {
        return static_cast<int>(
            pkgtest::install(package, applications, into(applications)).error.problem);
    });

    EXPECT_EQ(problem, static_cast<int>(Problem::TargetMissing));
    EXPECT_FALSE(fs::exists(fs::symlink_status(applications)));
}

} // namespace
} // namespace kalderis
