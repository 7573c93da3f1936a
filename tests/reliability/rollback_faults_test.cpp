// The way back after a failed swap: when the older copy cannot be put back, it is kept where it
// is, and the error says where. The faults are injected at the very calls of the real program.
#include "package_fixtures.h"
#include "support/run_process.h"

#include <gtest/gtest.h>

#include <regex>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using pkgtest::kBundleName;
using pkgtest::snapshot;

struct RollbackRow {
    const char* name;
    std::string faults;
    // Where the older copy is kept, inside the scratch folder.
    std::string kept;
    // What stays at the destination: the newer copy, or nothing.
    bool newerInPlace;
};

TEST(RollbackFaults, AnOlderCopyThatCannotBePutBackIsKeptAndNamed) {
    const std::vector<RollbackRow> rows = {
        {"the flush fails after the swap, and so does the swap back", "fsync:1:EIO,renameat2:2:EIO",
         kBundleName, true},
        {"without swaps: the new copy cannot move in, and the older one cannot move back",
         "renameat2:1:EINVAL,renameat:2:EIO,renameat:3:EIO", "previous", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pkgtest::PackageFolders folders;
        pkgtest::writeBundle(folders.source, "2");
        pkgtest::packFolder(folders.source, kBundleName, folders.package);
        pkgtest::writeBundle(folders.target, "1");
        const pkgtest::Tree older = snapshot(folders.target / kBundleName);

        const test::ProcessResult run = test::runProcess(
            KALDERIS_PACKAGE_INSTALLER,
            {"--confirm", "--target", folders.target.string(), folders.package.string()},
            {{"LD_PRELOAD", KALDERIS_FAIL_CALL},
             {"KALDERIS_FAIL", row.faults},
             {"ASAN_OPTIONS", "detect_leaks=1:verify_asan_link_order=0"}},
            folders.temp.path());

        EXPECT_EQ(run.exitStatus, 2) << run.standardError;
        std::smatch found;
        const std::regex said("无法放回旧版本“([^”]*)”；它保存在“([^”]*)”。");
        ASSERT_TRUE(std::regex_search(run.standardError, found, said)) << run.standardError;
        EXPECT_EQ(found[1].str(), (folders.target / kBundleName).string());
        const fs::path kept = found[2].str();
        EXPECT_EQ(kept.filename(), row.kept);
        EXPECT_EQ(kept.parent_path().parent_path(), folders.target);
        EXPECT_EQ(snapshot(kept), older) << "the older copy, whole, where the sentence says";
        EXPECT_EQ(fs::exists(folders.target / kBundleName), row.newerInPlace);
        if (row.newerInPlace) {
            EXPECT_EQ(snapshot(folders.target / kBundleName),
                      snapshot(folders.source / kBundleName));
        }
    }
}

} // namespace
} // namespace kalderis
