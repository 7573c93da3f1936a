/*
 * Runs the installer as a separate process and judges it from outside, by its exit status, its
 * output and the folders it leaves. Most tests write a bundle into `source`, pack it into
 * `package`, run the program against `target` and compare snapshots. `runProgram` turns a
 * `Display` into environment variables, and the fixture adds the program's path and the temporary
 * folder. Installs with --confirm are repeated under each kind of display, because they must not
 * depend on one.
 */
#include "package_fixtures.h"
#include "support/run_process.h"
#include "texts/texts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using pkgtest::kBundleName;
using pkgtest::snapshot;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kInstaller = KALDERIS_PACKAGE_INSTALLER;

enum class Display { None, Offscreen, Unreachable };

// The result also becomes the suffix of the parameterised tests' names, so each must be unique and
// hold only letters, digits or underscores, as gtest demands.
const char* nameOf(Display display) {
    switch (display) {
    case Display::None:
        return "WithoutDisplay";
    case Display::Offscreen:
        return "Offscreen";
    case Display::Unreachable:
        return "UnreachableDisplay";
    }
    return "";
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of `Display` for
// failures to show the name.
void PrintTo(Display display, std::ostream* out) {
    *out << nameOf(display);
}

// Runs `program` in `folder` and waits for it. With Display::None the program sees no display at
// all; with Display::Offscreen Qt draws its windows off screen; with Display::Unreachable it is
// given an X display where no server listens.
test::ProcessResult runProgram(const std::string& program,
                               const std::vector<std::string>& arguments, const fs::path& folder,
                               Display display) {
    // Stays empty for Display::None. For Offscreen, QT_QPA_PLATFORM is both in this map and in the
    // list of names passed last, so the value set here has to win over the removal.
    std::map<std::string, std::string> set;
    if (display == Display::Offscreen) {
        set["QT_QPA_PLATFORM"] = "offscreen";
    } else if (display == Display::Unreachable) {
        set["DISPLAY"] = "unix:/nonexistent:0";
    }
    return test::runProcess(program, arguments, set, folder, std::chrono::seconds(20),
                            {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
}

class InstallerProgramTest : public ::testing::Test, protected pkgtest::PackageFolders {
  protected:
    // The program starts in the temporary folder, which is why tests can pass relative names such
    // as "Applications" and "Driver.pkg".
    test::ProcessResult runInstaller(const std::vector<std::string>& arguments, Display display) {
        return runProgram(kInstaller, arguments, temp.path(), display);
    }
};

class ConfirmedInstallTest : public InstallerProgramTest,
                             public ::testing::WithParamInterface<Display> {};

TEST_P(ConfirmedInstallTest, InstallsTheBundleAndExitsZero) {
    pkgtest::writeBundle(source, "2");
    pkgtest::packFolder(source, kBundleName, package);

    const test::ProcessResult run =
        runInstaller({"--confirm", "--target", target, package}, GetParam());

    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(snapshot(target), snapshot(source));
    // Masks out the owner's execute bit: mode 0755 gives 0100 and passes, while 0644 gives 0 and
    // fails, as the bundle could then not be started.
    EXPECT_NE(pkgtest::modeOf(target / kBundleName / "Contents/MacOS/KALDERIS") & S_IXUSR, 0u);
}

struct RefusedPackageRow {
    const char* name;
    // Called once the package is packed, to damage it or what lies beside it.
    std::function<void(const fs::path& package)> spoil;
    std::string error;
};

TEST_P(ConfirmedInstallTest, RefusedPackageFailsAndLeavesTheTargetAlone) {
    const std::vector<RefusedPackageRow> rows = {
        {"truncated",
         [](const fs::path& package) { fs::resize_file(package, fs::file_size(package) / 2); },
         "安装包已损坏或不完整"},
        {"unsigned", [](const fs::path& package) { fs::remove(package.string() + ".sig"); },
         "安装包没有有效的签名"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row in a folder of its own, laid out as the fixture lays out its folder.
        const fs::path root = temp / row.name;
        // The installed bundle is written with "1" and the packed one with "2", so replacing the
        // old one even in part would show in the snapshot.
        pkgtest::writeBundle(root / "Applications", "1");
        pkgtest::writeBundle(root / "source", "2");
        pkgtest::packFolder(root / "source", kBundleName, root / "Driver.pkg");
        row.spoil(root / "Driver.pkg");
        // Taken after the spoiling, so that change is not counted, and over the whole root, so
        // files left beside the target are noticed too.
        const pkgtest::Tree before = snapshot(root);

        const test::ProcessResult run = runProgram(
            kInstaller, {"--confirm", "--target", root / "Applications", root / "Driver.pkg"}, root,
            GetParam());

        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_THAT(run.standardError, HasSubstr(row.error));
        EXPECT_EQ(snapshot(root), before);
    }
}

// A person whose locale asks for English reads the sentence in English; the detail below it is
// the system's own.
TEST_F(InstallerProgramTest, InEnglishARefusalIsSaidInEnglish) {
    pkgtest::writeBundle(source, "2");
    pkgtest::packFolder(source, kBundleName, package);
    fs::resize_file(package, fs::file_size(package) / 2);

    // Calls `runProcess` directly because `runProgram` has no way to set LANG. LC_ALL, LC_MESSAGES
    // and LANGUAGE take precedence over LANG, so a value inherited from the tester's session could
    // otherwise choose another language.
    const test::ProcessResult run = test::runProcess(
        kInstaller, {"--confirm", "--target", target.string(), package.string()},
        {{"LANG", "en_US.UTF-8"}}, temp.path(), std::chrono::seconds(20),
        {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LC_ALL", "LC_MESSAGES"});

    EXPECT_EQ(run.exitStatus, 2);
    // The newline in the expected text makes the sentence end its line, with any detail starting
    // on the next.
    EXPECT_THAT(run.standardError,
                HasSubstr("kalderis-package-installer: The package is damaged or incomplete.\n"));
    EXPECT_THAT(run.standardError, Not(HasSubstr("安装包")));
}

// Two test bodies under three displays give six tests, with names ending in, for example,
// "/Offscreen".
INSTANTIATE_TEST_SUITE_P(Displays, ConfirmedInstallTest,
                         ::testing::Values(Display::None, Display::Offscreen, Display::Unreachable),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

TEST_F(InstallerProgramTest, InstallsAPackagePackedByCMake) {
    // The archive is made with `source` as the working folder, so the bundle is stored under its
    // bare name and not under a path from the temporary folder.
    pkgtest::writeBundle(source, "2");
    // CMake reads the Chinese file name only in a UTF-8 locale, whatever the tests run in.
    const test::ProcessResult pack = runProgram(
        "/usr/bin/env", {"LC_ALL=C.UTF-8", CMAKE_COMMAND, "-E", "tar", "czf", package, kBundleName},
        source, Display::None);
    ASSERT_EQ(pack.exitStatus, 0) << pack.standardError;
    // CMake only writes the archive. The signature must be made after packing and before the run,
    // since an unsigned package is refused.
    pkgtest::sign(package);

    const test::ProcessResult run =
        runInstaller({"--target", "Applications", "--confirm", "Driver.pkg"}, Display::None);

    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(snapshot(target), snapshot(source));
}

// Without a display, or with one nobody serves, the window cannot open: one line says so and
// points to --confirm, and nothing is installed.
TEST_F(InstallerProgramTest, WithoutAReachableDisplayItSaysSoInOneLine) {
    pkgtest::writeBundle(source, "2");
    pkgtest::packFolder(source, kBundleName, package);

    // Offscreen is left out because Qt can open a window there.
    for (const Display display : {Display::None, Display::Unreachable}) {
        SCOPED_TRACE(nameOf(display));
        const test::ProcessResult run = runInstaller({"--target", target, package}, display);

        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_THAT(run.standardError, HasSubstr("--confirm"));
        // Exactly one newline means one finished line; an additional message from Qt about the
        // display would raise the count and fail.
        EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1)
            << run.standardError;
        EXPECT_TRUE(snapshot(target).empty());
    }
}

// Like kalderis --version: the name and the release, on standard output, with no display at all.
TEST_F(InstallerProgramTest, VersionPrintsTheNameAndTheReleaseWithoutADisplay) {
    const test::ProcessResult run = runInstaller({"--version"}, Display::None);

    EXPECT_EQ(run.exitStatus, 0);
    // Compares the whole output, so an extra line or a missing final newline fails as well.
    EXPECT_EQ(run.standardOutput,
              "kalderis-package-installer " + std::string(texts::version) + "\n");
    EXPECT_EQ(run.standardError, "");
}

struct UsageRow {
    const char* name;
    std::vector<std::string> arguments;
};

TEST_F(InstallerProgramTest, BadUsageExitsTwoAndInstallsNothing) {
    pkgtest::writeBundle(source, "2");
    // A valid package is in place, so the rows naming Driver.pkg can fail only on their arguments,
    // not on a missing file.
    pkgtest::packFolder(source, kBundleName, package);
    const pkgtest::Tree before = snapshot(temp.path());
    // The last row gives its window number in hexadecimal (0x2a is 42), which has to be refused
    // like a missing number.
    const std::vector<UsageRow> rows = {
        {"no arguments", {}},
        {"no package", {"--confirm", "--target", "Applications"}},
        {"--target without a folder", {"--confirm", "Driver.pkg", "--target"}},
        {"unknown option", {"--confirm", "--force", "Driver.pkg"}},
        {"two packages", {"--confirm", "Driver.pkg", "Driver.pkg"}},
        {"--transient-for without a window number", {"Driver.pkg", "--transient-for", "0x2a"}},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const test::ProcessResult run = runInstaller(row.arguments, Display::None);

        EXPECT_EQ(run.exitStatus, 2);
        // Status 2 also stands for a refused package or an unreachable display, so only the usage
        // text shows that the arguments were the cause.
        EXPECT_THAT(run.standardError, HasSubstr("usage: kalderis-package-installer"));
        EXPECT_EQ(snapshot(temp.path()), before);
    }
}

} // namespace
} // namespace kalderis
