// No rollback: an installation never replaces the installed copy with an older release unless
// an administrator says so, and the same release installed again repairs the copy.
#include "package_fixtures.h"
#include "pkginstaller/package.h"
#include "pkginstaller/signature.h"
#include "support/run_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using pkgtest::kBundleName;
using pkgtest::snapshot;
using ::testing::HasSubstr;

// Each test packs bundles with packageOf, installs one into `target`, and asks installed() which
// package the copy now matches. Since whole trees are compared, a copy that was only partly
// replaced or repaired matches no marker and answers "".
class ReleaseTest : public ::testing::Test, protected pkgtest::PackageFolders {
  protected:
    // A package of a bundle whose files say `marker`, signed as `release`.
    fs::path packageOf(const std::string& marker, const Release& release) {
        const fs::path folder = temp / ("source-" + marker);
        // The table test packs "old" and "new" again for every row in the same `temp`, so files
        // left from the row before must not end up in the next package.
        fs::remove_all(folder);
        pkgtest::writeBundle(folder, marker);
        const fs::path made = temp / ("Driver-" + marker + ".pkg");
        pkgtest::packFolder(folder, kBundleName, made, release);
        // Recorded for installed() to compare with; packing a marker again replaces its earlier
        // tree. The release is not part of the key, so packages to be told apart need different
        // markers.
        trees[marker] = snapshot(folder / kBundleName);
        return made;
    }

    // Which package's tree the installed copy is, or "" for none.
    std::string installed() {
        const pkgtest::Tree tree = snapshot(target / kBundleName);
        for (const auto& [marker, expected] : trees) {
            if (tree == expected) {
                return marker;
            }
        }
        return "";
    }

    std::map<std::string, pkgtest::Tree> trees;
};

// `installed` is put in place first, then `offered` is installed over it; `installs` says whether
// the second one must succeed.
struct ReleaseRow {
    const char* name;
    Release installed;
    Release offered;
    bool allowDowngrade;
    bool installs;
};

TEST_F(ReleaseTest, AnOlderReleaseIsRefusedUnlessAllowed) {
    // The version decides before the serial: 1.1.9 with serial 6 is refused over 1.2.0 with serial
    // 5. The serial counts when the versions are equal, so 1.0.0 goes from 5 to 6 but not from 6
    // to 5. Version parts compare as numbers: as text, "1.10.0" would sort before "1.9.0" and be
    // refused.
    const std::vector<ReleaseRow> rows = {
        {"a lower version", {"1.2.0", 5}, {"1.1.9", 6}, false, false},
        {"a lower serial", {"1.0.0", 6}, {"1.0.0", 5}, false, false},
        {"a shorter version that is lower", {"1.0.1", 5}, {"1.0", 5}, false, false},
        {"a higher version", {"1.0.0", 5}, {"1.0.1", 5}, false, true},
        {"10 after 9", {"1.9.0", 5}, {"1.10.0", 5}, false, true},
        {"a higher serial", {"1.0.0", 5}, {"1.0.0", 6}, false, true},
        {"a lower version, allowed", {"1.2.0", 5}, {"1.1.9", 5}, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this the copy from the row before could block the setup: the first row leaves
        // 1.2.0 in place, and the second row's 1.0.0 would be refused as a downgrade.
        fs::remove_all(target / kBundleName);
        ASSERT_TRUE(pkgtest::install(packageOf("old", row.installed), target).success);
        ASSERT_EQ(installed(), "old");
        const fs::path offered = packageOf("new", row.offered);

        InstallControl control;
        control.allowDowngrade = row.allowDowngrade;
        const InstallResult result = pkgtest::install(offered, target, control);

        EXPECT_EQ(result.success, row.installs) << result.error.message();
        EXPECT_EQ(installed(), row.installs ? "new" : "old");
        if (!row.installs) {
            EXPECT_EQ(result.error.problem, Problem::Downgrade);
            EXPECT_THAT(result.error.message(), HasSubstr(row.installed.version));
            EXPECT_THAT(result.error.message(), HasSubstr(row.offered.version));
        }
    }
}

// The installed copy keeps the signature it came from, exactly.
TEST_F(ReleaseTest, TheInstalledCopyRecordsItsRelease) {
    const fs::path made = packageOf("one", {"1.0.0", 7});

    ASSERT_TRUE(pkgtest::install(made, target).success);

    EXPECT_EQ(test::readFile(target / kBundleName / "Contents" / kReceiptName),
              test::readFile(signatureFileOf(made)));
}

TEST_F(ReleaseTest, TheSameReleaseInstalledAgainRepairsTheCopy) {
    const fs::path made = packageOf("one", {"1.0.0", 7});
    ASSERT_TRUE(pkgtest::install(made, target).success);
    // One file is altered and another removed, while the receipt stays readable, so the installed
    // release is still known to equal the offered one.
    test::writeFile(target / kBundleName / "Contents/Info.plist", "damaged");
    fs::remove(target / kBundleName / "Contents/MacOS/KALDERIS");

    const InstallResult result = pkgtest::install(made, target);

    EXPECT_TRUE(result.success) << result.error.message();
    EXPECT_EQ(installed(), "one");
}

// A receipt that cannot be read says nothing of the installed release: only an administrator
// who allows a downgrade replaces that copy.
TEST_F(ReleaseTest, AnUnreadableReceiptIsReplacedOnlyWhenAllowed) {
    ASSERT_TRUE(pkgtest::install(packageOf("old", {"1.0.0", 5}), target).success);
    const fs::path receipt = target / kBundleName / "Contents" / kReceiptName;
    test::writeFile(receipt, "not a receipt\n");
    // Higher than 1.0.0 with serial 5 in both version and serial, so the refusal can come only
    // from the unreadable receipt.
    const fs::path offered = packageOf("new", {"2.0.0", 9});

    const InstallResult refused = pkgtest::install(offered, target);
    InstallControl allow;
    allow.allowDowngrade = true;
    EXPECT_EQ(refused.error.problem, Problem::InstalledReleaseUnknown);
    EXPECT_THAT(refused.error.message(), HasSubstr((target / kBundleName).string()));
    // The receipt was overwritten above and the copy must still match "old", which holds only
    // while snapshot() disregards the receipt's content.
    EXPECT_EQ(installed(), "old");

    EXPECT_TRUE(pkgtest::install(offered, target, allow).success);
    EXPECT_EQ(installed(), "new");
}

// The program's --allow-downgrade, as an administrator would type it.
TEST_F(ReleaseTest, TheProgramInstallsAnOlderReleaseOnlyWithAllowDowngrade) {
    ASSERT_TRUE(pkgtest::install(packageOf("old", {"2.0.0", 5}), target).success);
    // Both packages have serial 5, so the version alone makes this one older.
    const fs::path offered = packageOf("new", {"1.0.0", 5});
    const std::vector<std::string> arguments = {"--confirm", "--target", target.string(),
                                                offered.string()};

    const test::ProcessResult refused =
        test::runProcess(KALDERIS_PACKAGE_INSTALLER, arguments, {}, temp.path());
    EXPECT_EQ(refused.exitStatus, 2);
    // The message gives the installed release, version first and then its serial in brackets.
    EXPECT_THAT(refused.standardError, HasSubstr("2.0.0（发行号 5）"));
    EXPECT_EQ(installed(), "old");

    std::vector<std::string> allowed = arguments;
    // Options come before the package path, which stays the last argument.
    allowed.insert(allowed.begin(), "--allow-downgrade");
    const test::ProcessResult run =
        test::runProcess(KALDERIS_PACKAGE_INSTALLER, allowed, {}, temp.path());
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(installed(), "new");
}

} // namespace
} // namespace kalderis
