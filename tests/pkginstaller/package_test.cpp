/*
 * Exercises reading, checking and installing packages by comparing whole folder trees. PackageTest
 * gives a test its own temporary folder, where a package is built and signed and then installed,
 * mostly into `target`. Good packages are judged by what was installed, often by comparing
 * `target` with `source`; for refused or failed ones the whole temporary folder is recorded first
 * and expected unchanged, which also catches files written beside the target. Parameterised suites
 * run one body over tables of unsafe entries, damaged files and unusable targets. snapshot() skips
 * lock files and receipts, so a tree comparison says nothing about those.
 */
#include "package_fixtures.h"
#include "pkginstaller/package.h"
#include "pkginstaller/signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <ostream>
#include <random>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using pkgtest::bundleEntries;
using pkgtest::Entry;
using pkgtest::EntryType;
using pkgtest::kBundleName;
using pkgtest::modeOf;
using pkgtest::snapshot;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The installer's sentences for unsafe content, for a damaged or incomplete package and for one
// without an installable application. The tests compare their wording, so a change of it has to be
// made here too.
const std::string kUnsafe = "安装包中含有不安全的内容，已拒绝安装。";
const std::string kCorrupt = "安装包已损坏或不完整。";
const std::string kNoBundle = "安装包中没有可安装的应用程序。";

// GoogleTest constructs a new fixture for each test, so no two tests share folders. Protected
// inheritance lets the test bodies use `source`, `target`, `package` and `temp` by name.
class PackageTest : public ::testing::Test, protected pkgtest::PackageFolders {
  protected:
    // Packs a fresh bundle of `version` from `source` into `package`.
    void packBundle(const std::string& version) {
        // The bundle stays in `source` afterwards, as the tree to compare with. Call this once per
        // test: writeBundle() throws when its links already exist.
        pkgtest::writeBundle(source, version);
        pkgtest::packFolder(source, kBundleName, package);
    }
};

// A sentence's places are filled all at once: a value that holds a place's name (a folder named
// "{owner}", say) stays as it was typed.
TEST(PackageErrorSentence, AValueHoldingAPlacesNameStaysAsItIs) {
    // Filled one after another, the {owner} inside the path would be replaced in its turn and give
    // "/srv2/{path}"; the owner "{path}" catches the reverse order.
    const PackageError unsafe{Problem::UnsafeTarget, {"/srv2/{owner}", "/srv2", "{path}"}, ""};
    EXPECT_EQ(unsafe.message(), "不能以管理员身份安装到“/srv2/{owner}”：文件夹“/srv2”（所有者 "
                                "{path}）可以被管理员以外的用户改动。");
}

TEST_F(PackageTest, ReadPackageNamesTheBundleAndCountsItsEntries) {
    packBundle("2");
    std::uint64_t fileBytes = 0;
    for (const auto& item : fs::recursive_directory_iterator(source)) {
        // is_regular_file() follows links, so without the second test the framework's KalderisUI
        // link would count the library's bytes twice.
        if (item.is_regular_file() && !item.is_symlink()) {
            fileBytes += item.file_size();
        }
    }

    PackageError error;
    const auto info = pkgtest::readSigned(package, &error);

    ASSERT_TRUE(info) << error.message() << " " << error.detail;
    // The release and the receipt come from the signature and not from inspecting the package, so
    // they are filled in before comparing. If the inspection fails, the empty description makes
    // the comparison fail instead of crashing the test.
    PackageInfo inspected = inspectPackage(package, &error).value_or(PackageInfo{});
    inspected.release = pkgtest::kRelease;
    inspected.receipt = test::readFile(signatureFileOf(package));
    EXPECT_EQ(info, inspected);
    EXPECT_EQ(info->bundleName, kBundleName);
    // Folders and links count as entries, and so does the bundle folder itself: 9 folders, 5 files
    // and 2 links make 16.
    EXPECT_EQ(info->entryCount, snapshot(source).size());
    EXPECT_EQ(info->totalBytes, fileBytes);
}

TEST_F(PackageTest, InstallsTheWholeBundleWithItsModesAndLinks) {
    packBundle("2");

    const InstallResult result = pkgtest::install(package, target);

    ASSERT_TRUE(result.success) << result.error.message() << " " << result.error.detail;
    EXPECT_EQ(result.installedPath, target / kBundleName);
    // Equal trees also mean that no scratch folder was left next to the bundle.
    EXPECT_EQ(snapshot(target), snapshot(source));
    EXPECT_NE(modeOf(target / kBundleName / "Contents/MacOS/KALDERIS") & S_IXUSR, 0u);
}

TEST_F(PackageTest, RelativePathsAreResolvedBeforeExtraction) {
    packBundle("2");
    // The working folder belongs to the whole process. It is put back before the ASSERT, which
    // returns from the test on failure and would leave later tests running in this test's
    // temporary folder.
    const fs::path before = fs::current_path();
    fs::current_path(temp.path());

    const InstallResult result = pkgtest::install("Driver.pkg", "Applications");

    EXPECT_EQ(fs::current_path(), temp.path());
    fs::current_path(before);
    ASSERT_TRUE(result.success) << result.error.message() << " " << result.error.detail;
    EXPECT_EQ(snapshot(target), snapshot(source));
}

TEST_F(PackageTest, ReplacesAnOlderCopyWithTheNewOne) {
    pkgtest::writeBundle(target, "1");
    // Unpacking over the old copy would leave this file behind, and the trees would differ.
    test::writeFile(target / kBundleName / "Contents/Resources/only-in-1.txt", "old");
    packBundle("2");

    const InstallResult result = pkgtest::install(package, target);

    ASSERT_TRUE(result.success) << result.error.message() << " " << result.error.detail;
    EXPECT_EQ(snapshot(target), snapshot(source));
}

// What a killed installation left behind is swept by the next one; what cannot be removed (here a
// file the file system keeps immutable) is said, and the installation stands all the same.
TEST_F(PackageTest, ALeftoverThatCannotBeSweptIsSaid) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making a file immutable needs root";
    // The name has to fit what the installer sweeps: here a dot, the bundle's name, ".installing-"
    // and a suffix.
    const fs::path leftover = target / ("." + kBundleName + ".installing-killed");
    test::writeFile(leftover / "stuck", "x");
    // The descriptor stays open during the installation because it follows the file and not the
    // path: the flag can be cleared through it even if the folder has been renamed.
    const int stuck = open((leftover / "stuck").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stuck, 0);
    int flags = 0;
    ASSERT_EQ(ioctl(stuck, FS_IOC_GETFLAGS, &flags), 0);
    flags |= FS_IMMUTABLE_FL;
    if (ioctl(stuck, FS_IOC_SETFLAGS, &flags) != 0) {
        close(stuck);
        GTEST_SKIP() << "this file system keeps no immutable files";
    }
    packBundle("2");

    const InstallResult result = pkgtest::install(package, target);

    // Cleared before the checks, since an ASSERT may leave the test early and an immutable file
    // cannot be deleted with the temporary folder.
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(stuck, FS_IOC_SETFLAGS, &flags);
    close(stuck);
    EXPECT_TRUE(result.success) << result.error.detail;
    ASSERT_EQ(result.leftovers.size(), 1u);
    EXPECT_THAT(result.leftovers.front(), StartsWith(leftover.filename().string() + "/stuck: "));
}

// Installed files get 0755 when the package marks them executable for their owner and 0644
// otherwise, folders 0755, whatever the package says: nobody but the installing user, who owns
// them, may change what is installed.
TEST_F(PackageTest, InstalledModesAreNormalisedAndBelongToTheInstallingUser) {
    std::vector<Entry> entries = bundleEntries();
    // 04755 and 02750 carry setuid and setgid, which must be gone afterwards: both end as 0755,
    // because the owner's execute bit is set. 0600 and 0666 lack that bit and end as 0644.
    // Contents/Locked has no entry of its own, so the package gives no mode for it.
    entries.push_back({.path = kBundleName + "/Contents/MacOS/helper", .mode = 04755});
    entries.push_back({.path = kBundleName + "/Contents/MacOS/group-helper", .mode = 02750});
    entries.push_back(
        {.path = kBundleName + "/Contents/Resources/private", .mode = 0600, .owner = 4321});
    entries.push_back({.path = kBundleName + "/Contents/Resources/open", .mode = 0666});
    entries.push_back(
        {.path = kBundleName + "/Contents/Plugins", .type = EntryType::Folder, .mode = 0777});
    entries.push_back({.path = kBundleName + "/Contents/Plugins/tool", .mode = 0777});
    entries.push_back({.path = kBundleName + "/Contents/Locked/file", .mode = 0400});
    pkgtest::writePackage(package, entries);
    // Under this umask a folder created with 0755 comes out as 0700, so modes left to file
    // creation would fail the table below. It is restored before the first ASSERT because it
    // applies to the whole process.
    const mode_t umaskBefore = umask(077);

    const InstallResult result = pkgtest::install(package, target);

    umask(umaskBefore);
    ASSERT_TRUE(result.success) << result.error.message() << " " << result.error.detail;
    const fs::path contents = target / kBundleName / "Contents";
    const std::vector<std::pair<std::string, mode_t>> expected = {
        {"", 0755},
        {"MacOS", 0755},
        {"MacOS/helper", 0755},
        {"MacOS/group-helper", 0755},
        {"MacOS/KALDERIS", 0755},
        {"Resources/private", 0644},
        {"Resources/open", 0644},
        {"Plugins", 0755},
        {"Plugins/tool", 0755},
        {"Locked", 0755},
        {"Locked/file", 0644},
    };
    for (const auto& [path, mode] : expected) {
        SCOPED_TRACE(path);
        EXPECT_EQ(modeOf(contents / path), mode);
    }
    const fs::path privateFile = contents / "Resources/private";
    struct stat status {};
    ASSERT_EQ(stat(privateFile.c_str(), &status), 0);
    // The package names owner 4321 for this file, which must not carry over.
    EXPECT_EQ(status.st_uid, geteuid());
}

struct LayoutRow {
    const char* name;
    std::vector<Entry> entries;
};

// Packages laid out differently from the build's own that still hold one good bundle; each is
// installed twice, the second time over the first.
TEST_F(PackageTest, InstallsOtherLayoutsOfOneBundle) {
    std::vector<Entry> dotted = bundleEntries();
    for (auto& entry : dotted) {
        entry.path = "./" + entry.path;
    }
    std::vector<Entry> readOnlyFolder = bundleEntries();
    // The folder entry comes before its file: an installer that applied 0555 at once could not,
    // unless it ran as root, write `data` into it.
    readOnlyFolder.insert(readOnlyFolder.begin(),
                          {.path = kBundleName + "/Contents/Resources/locked",
                           .type = EntryType::Folder,
                           .mode = 0555});
    readOnlyFolder.push_back({.path = kBundleName + "/Contents/Resources/locked/data"});
    const std::vector<LayoutRow> rows = {
        {"without folder entries", bundleEntries()},
        {"paths starting with ./", dotted},
        {"a read-only folder", readOnlyFolder},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each layout, so that round 1 finds no installed copy and round 2 finds
        // the one from round 1.
        test::TempFolder folder;
        pkgtest::writePackage(folder / "Driver.pkg", row.entries);

        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            const InstallResult result = pkgtest::install(folder / "Driver.pkg", folder.path());

            ASSERT_TRUE(result.success) << result.error.message() << " " << result.error.detail;
            EXPECT_EQ(test::readFile(result.installedPath / "Contents/Info.plist"),
                      "<plist><dict/></plist>\n");
            EXPECT_EQ(modeOf(result.installedPath / "Contents/MacOS/KALDERIS"), 0755u);
            // The folder is listed directly because snapshot() would hide the lock file. Exactly
            // four names are allowed; a scratch folder left by either round would be a fifth.
            std::vector<std::string> topLevel;
            for (const auto& item : fs::directory_iterator(folder.path())) {
                topLevel.push_back(item.path().filename().string());
            }
            EXPECT_THAT(topLevel, ::testing::UnorderedElementsAre("Driver.pkg", "Driver.pkg.sig",
                                                                  kBundleName, kTargetLockName));
        }
    }
}

struct UnsafeRow {
    const char* name;
    std::vector<Entry> extra; // added after a good bundle; "@" stands for the test's folder
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the
// struct's raw bytes.
void PrintTo(const UnsafeRow& row, std::ostream* out) {
    *out << row.name;
}

class UnsafePackageTest : public PackageTest, public ::testing::WithParamInterface<UnsafeRow> {};

// The whole package is refused, also its harmless entries, and nothing is written anywhere:
// neither into the target nor next to it, where an escaping entry would land.
TEST_P(UnsafePackageTest, IsRejectedAndLeavesNothingBehind) {
    // The bad entries follow a complete good bundle, so an installer that checked while it wrote
    // would already have left files when it met them.
    std::vector<Entry> entries = bundleEntries();
    // A copy, since the parameter is const. In a test folder /t, "@/escaped" becomes "/t/escaped",
    // where the snapshot would show a file that got out.
    for (Entry entry : GetParam().extra) {
        for (std::string* text : {&entry.path, &entry.link}) {
            if (text->starts_with('@')) {
                *text = temp.path().string() + text->substr(1);
            }
        }
        entries.push_back(entry);
    }
    pkgtest::writePackage(package, entries);
    const pkgtest::Tree before = snapshot(temp.path());

    PackageError readError;
    EXPECT_FALSE(inspectPackage(package, &readError));
    const InstallResult result = pkgtest::install(package, target);

    EXPECT_EQ(readError.message(), kUnsafe);
    EXPECT_FALSE(readError.detail.empty());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.message(), kUnsafe);
    EXPECT_EQ(snapshot(temp.path()), before);
}

const std::string kContents = kBundleName + "/Contents/";

// "../../escaped" in Contents passes the bundle folder and lands beside it, and the link "../.."
// leads to the same place. Other rows stay inside but change what a path means: a file written
// through a link, or a link in the place of Resources, which printer.png has already made a
// folder. The row names become test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    EscapingEntries, UnsafePackageTest,
    ::testing::Values(
        UnsafeRow{"AbsolutePath", {{.path = "@/escaped"}}},
        UnsafeRow{"DotDotInsideTheBundle", {{.path = kContents + "../../escaped"}}},
        UnsafeRow{"DotDotFirst", {{.path = "../escaped"}}},
        UnsafeRow{"EntryBesideTheBundle", {{.path = "escaped"}}},
        UnsafeRow{"SecondTopLevelFolder", {{.path = "Other.app/Contents/Info.plist"}}},
        UnsafeRow{"AbsoluteSymlink",
                  {{.path = kContents + "link", .type = EntryType::Symlink, .link = "@"}}},
        UnsafeRow{"SymlinkClimbingOut",
                  {{.path = kContents + "link", .type = EntryType::Symlink, .link = "../.."}}},
        // Each link alone stays inside; through the first, "a/.." leaves the bundle.
        UnsafeRow{"SymlinkClimbingOutThroughAnotherLink",
                  {{.path = kContents + "a", .type = EntryType::Symlink, .link = ".."},
                   {.path = kContents + "b", .type = EntryType::Symlink, .link = "a/.."}}},
        UnsafeRow{"FileWrittenThroughASymlink",
                  {{.path = kContents + "link", .type = EntryType::Symlink, .link = "Resources"},
                   {.path = kContents + "link/escaped"}}},
        UnsafeRow{"SymlinkReplacingAFolder",
                  {{.path = kContents + "Resources", .type = EntryType::Symlink, .link = "."}}},
        UnsafeRow{"BundleFolderIsASymlink",
                  {{.path = kBundleName, .type = EntryType::Symlink, .link = "."}}},
        UnsafeRow{"HardLink",
                  {{.path = kContents + "hard",
                    .type = EntryType::Hardlink,
                    .link = kContents + "Info.plist"}}},
        UnsafeRow{"Fifo", {{.path = kContents + "fifo", .type = EntryType::Fifo}}},
        UnsafeRow{"CharacterDevice",
                  {{.path = kContents + "null", .type = EntryType::CharDevice}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackageTest, PackageWhoseTopFolderIsNoAppIsRejected) {
    // The missing ".app" is the only difference from a good package; the expected refusal is the
    // one for unsafe content, not kNoBundle.
    pkgtest::writePackage(package, bundleEntries("KALDERIS R460"));
    const pkgtest::Tree before = snapshot(temp.path());

    PackageError error;
    EXPECT_FALSE(inspectPackage(package, &error));
    const InstallResult result = pkgtest::install(package, target);

    EXPECT_EQ(error.message(), kUnsafe);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(snapshot(temp.path()), before);
}

struct BrokenRow {
    const char* name;
    std::string expectedMessage;
    void (*make)(const fs::path& package);
};

void PrintTo(const BrokenRow& row, std::ostream* out) {
    *out << row.name;
}

// Writes the build's package and cuts it down to `keep` of its bytes.
void writeCut(const fs::path& package, double keep) {
    const fs::path folder = package.parent_path() / "cut-source";
    pkgtest::writeBundle(folder, "2");
    pkgtest::packFolder(folder, kBundleName, package);
    fs::remove_all(folder);
    // At 0.97 a package of 1000 bytes keeps 970. Its beginning still looks whole, but the lost
    // tail includes gzip's closing checksum and length.
    fs::resize_file(
        package, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(package)) * keep));
}

void writeFlipped(const fs::path& package) {
    const fs::path folder = package.parent_path() / "flip-source";
    pkgtest::writeBundle(folder, "2");
    pkgtest::packFolder(folder, kBundleName, package);
    fs::remove_all(folder);
    std::string bytes = test::readFile(package);
    // Sixteen bytes from the middle on are inverted. The length and the gzip header stay as they
    // were, so the damage is met only on decompressing. The range needs a package of at least 32
    // bytes.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i) {
        bytes[i] = static_cast<char>(~bytes[i]);
    }
    test::writeFile(package, bytes);
}

void writeRandom(const fs::path& package) {
    std::mt19937 generator(460);
    std::string bytes(8192, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    test::writeFile(package, bytes);
}

class BrokenPackageTest : public PackageTest, public ::testing::WithParamInterface<BrokenRow> {};

// An older copy in the target stays exactly as it was, and nothing else appears.
TEST_P(BrokenPackageTest, IsRejectedAndKeepsTheOlderCopy) {
    pkgtest::writeBundle(target, "1");
    GetParam().make(package);
    // Signed again after the damage, with the size and digest the file has now; with the old
    // signature a refusal could come from the mismatch and not from reading the contents. The
    // Missing row gets a signature too, though there is no package.
    pkgtest::sign(package);
    const pkgtest::Tree before = snapshot(temp.path());
    ASSERT_FALSE(snapshot(target).empty());

    PackageError readError;
    EXPECT_FALSE(inspectPackage(package, &readError));
    const InstallResult result = pkgtest::install(package, target);

    // Only the beginning is compared, because the rows for a package that cannot be opened give
    // just the first words of the sentence.
    EXPECT_THAT(readError.message(), StartsWith(GetParam().expectedMessage));
    EXPECT_FALSE(readError.detail.empty());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.message(), readError.message());
    EXPECT_EQ(snapshot(temp.path()), before);
}

// The last three rows have no regular file at the package's path. A plain open of a FIFO without a
// writer would block, so that row also shows that reading does not hang.
INSTANTIATE_TEST_SUITE_P(
    DamagedPackages, BrokenPackageTest,
    ::testing::Values(
        BrokenRow{"TruncatedToHalf", kCorrupt, [](const fs::path& p) { writeCut(p, 0.5); }},
        BrokenRow{"TruncatedNearTheEnd", kCorrupt, [](const fs::path& p) { writeCut(p, 0.97); }},
        BrokenRow{"BytesFlippedInTheMiddle", kCorrupt, writeFlipped},
        BrokenRow{"RandomBytes", kCorrupt, writeRandom},
        BrokenRow{"PlainText", kCorrupt,
                  [](const fs::path& p) { test::writeFile(p, "not a package\n"); }},
        BrokenRow{"EmptyFile", kCorrupt, [](const fs::path& p) { test::writeFile(p, ""); }},
        BrokenRow{"NoEntries", kNoBundle, [](const fs::path& p) { pkgtest::writePackage(p, {}); }},
        BrokenRow{"NoInfoPlist", kNoBundle,
                  [](const fs::path& p) {
                      // Readable and rightly named, yet without Contents/Info.plist, so it counts
                      // as holding no application and not as damaged.
                      pkgtest::writePackage(p, {{.path = kBundleName + "/Contents/MacOS/x"}});
                  }},
        BrokenRow{"Missing", "无法打开安装包", [](const fs::path&) {}},
        BrokenRow{"AFolder", "无法打开安装包", [](const fs::path& p) { fs::create_directory(p); }},
        BrokenRow{"AFifo", "无法打开安装包", [](const fs::path& p) { mkfifo(p.c_str(), 0644); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct TargetRow {
    const char* name;
    const char* target; // inside the test's folder; "file" is a regular file there
    const char* expectedText;
};

void PrintTo(const TargetRow& row, std::ostream* out) {
    *out << row.name;
}

class BadTargetTest : public PackageTest, public ::testing::WithParamInterface<TargetRow> {};

TEST_P(BadTargetTest, FailsWithoutWritingAnything) {
    packBundle("2");
    test::writeFile(temp / "file", "a file, not a folder");
    const pkgtest::Tree before = snapshot(temp.path());

    const InstallResult result = pkgtest::install(package, temp / GetParam().target);

    EXPECT_FALSE(result.success);
    EXPECT_THAT(result.error.message(), HasSubstr(GetParam().expectedText));
    EXPECT_THAT(result.error.message(), HasSubstr((temp / GetParam().target).string()));
    EXPECT_FALSE(result.error.detail.empty());
    EXPECT_EQ(snapshot(temp.path()), before);
}

// "missing" does not exist, "file" exists but is no folder, and "file/sub" cannot even be looked
// up, because a regular file stands in the middle of the path. Each case has its own wording.
INSTANTIATE_TEST_SUITE_P(Targets, BadTargetTest,
                         ::testing::Values(TargetRow{"Missing", "missing", "不存在"},
                                           TargetRow{"RegularFile", "file", "不是文件夹"},
                                           TargetRow{"BelowARegularFile", "file/sub", "无法访问"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackageTest, ReadOnlyTargetFailsWithoutWritingAnything) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders; the write fault below covers root";
    }
    packBundle("2");
    // Read and search permission stay so that snapshot() can still walk the folder; creating an
    // entry in it needs the write bit.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_exec);
    const pkgtest::Tree before = snapshot(temp.path());

    const InstallResult result = pkgtest::install(package, target);

    EXPECT_FALSE(result.success);
    EXPECT_THAT(result.error.message(), HasSubstr("无法写入目标文件夹"));
    EXPECT_EQ(snapshot(temp.path()), before);
}

// A write that fails halfway through extraction, as on a full disk: a file size limit stops the
// large resource while the files before it are already written. Runs in a child process so the
// limit stays there; also works as root.
TEST_F(PackageTest, WriteFailureHalfwayRemovesThePartialCopyAndKeepsTheOlderOne) {
    pkgtest::writeBundle(target, "1");
    std::vector<Entry> entries = bundleEntries();
    // Added last, so that the small files come before it in the package. Its 512 KiB go well past
    // the child's limit of 64 KiB.
    entries.push_back(
        {.path = kContents + "Resources/zz-large.bin", .content = std::string(512 * 1024, 'x')});
    pkgtest::writePackage(package, entries);
    const pkgtest::Tree before = snapshot(temp.path());

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const rlimit limit{64 * 1024, 64 * 1024};
        // By default SIGXFSZ kills the process at the limit. When it is ignored, write() fails
        // with EFBIG instead, and the installer gets the chance to remove its partial copy.
        std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
        const InstallResult result = pkgtest::install(package, target);
        // Assertions made in the child would not reach the parent's test results, so the outcome
        // travels in the exit code; 3 stands unless one of the cases below applies.
        int code = 3;
        if (result.success) {
            code = 0;
        } else if (result.error.message().starts_with("无法写入目标文件夹")) {
            code = 1;
        }
        // _exit() runs no destructors, so the child does not take down the fixture, whose
        // temporary folder the parent still has to compare.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: installed, 3: failed for another reason";
    EXPECT_EQ(snapshot(temp.path()), before);
}

} // namespace
} // namespace kalderis
