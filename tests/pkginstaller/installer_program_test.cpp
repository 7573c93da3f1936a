#include "package_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using pkgtest::kBundleName;
using pkgtest::snapshot;
using ::testing::HasSubstr;

const std::string kInstaller = KALDERIS_PACKAGE_INSTALLER;

enum class Display { None, Offscreen, Unreachable };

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

void PrintTo(Display display, std::ostream* out) {
    *out << nameOf(display);
}

struct ProgramRun {
    int exitCode = -1;
    std::string errorOutput;
};

// Runs `program` in `folder` and waits for it. With Display::None the program sees no display at
// all; with Display::Offscreen Qt draws its windows off screen; with Display::Unreachable it is
// given an X display where no server listens.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const fs::path& folder, Display display) {
    int errorPipe[2];
    if (pipe(errorPipe) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(errorPipe[1], STDERR_FILENO);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        close(errorPipe[0]);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        if (display == Display::Offscreen) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        } else if (display == Display::Unreachable) {
            setenv("DISPLAY", "unix:/nonexistent:0", 1);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        if (chdir(folder.c_str()) == 0) {
            execv(program.c_str(), argv.data());
        }
        _exit(127);
    }
    close(errorPipe[1]);
    ProgramRun run;
    char buffer[4096];
    for (ssize_t count; (count = read(errorPipe[0], buffer, sizeof buffer)) > 0;) {
        run.errorOutput.append(buffer, static_cast<std::size_t>(count));
    }
    close(errorPipe[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

class InstallerProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(source);
        fs::create_directories(target);
    }

    ProgramRun runInstaller(const std::vector<std::string>& arguments, Display display) {
        return runProgram(kInstaller, arguments, temp.path(), display);
    }

    pkgtest::TempFolder temp;
    const fs::path source = temp / "source";
    const fs::path target = temp / "Applications";
    const fs::path package = temp / "Driver.pkg";
};

class ConfirmedInstallTest : public InstallerProgramTest,
                             public ::testing::WithParamInterface<Display> {};

TEST_P(ConfirmedInstallTest, InstallsTheBundleAndExitsZero) {
    pkgtest::writeBundle(source, "2");
    pkgtest::packFolder(source, kBundleName, package);

    const ProgramRun run = runInstaller({"--confirm", "--target", target, package}, GetParam());

    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    EXPECT_EQ(snapshot(target), snapshot(source));
    EXPECT_NE(pkgtest::modeOf(target / kBundleName / "Contents/MacOS/KALDERIS") & S_IXUSR, 0u);
}

TEST_P(ConfirmedInstallTest, TruncatedPackageFailsAndLeavesTheTargetAlone) {
    pkgtest::writeBundle(target, "1");
    pkgtest::writeBundle(source, "2");
    pkgtest::packFolder(source, kBundleName, package);
    fs::resize_file(package, fs::file_size(package) / 2);
    const pkgtest::Tree before = snapshot(temp.path());

    const ProgramRun run = runInstaller({"--confirm", "--target", target, package}, GetParam());

    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.errorOutput, HasSubstr("安装包已损坏或不完整"));
    EXPECT_EQ(snapshot(temp.path()), before);
}

TEST_P(ConfirmedInstallTest, UnsignedPackageFailsAndLeavesTheTargetAlone) {
    pkgtest::writeBundle(target, "1");
    pkgtest::writeBundle(source, "2");
    pkgtest::packFolder(source, kBundleName, package);
    fs::remove(package.string() + ".sig");
    const pkgtest::Tree before = snapshot(temp.path());

    const ProgramRun run = runInstaller({"--confirm", "--target", target, package}, GetParam());

    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.errorOutput, HasSubstr("安装包没有有效的签名"));
    EXPECT_EQ(snapshot(temp.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Displays, ConfirmedInstallTest,
                         ::testing::Values(Display::None, Display::Offscreen, Display::Unreachable),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

TEST_F(InstallerProgramTest, InstallsAPackagePackedByCMake) {
    pkgtest::writeBundle(source, "2");
    // CMake reads the Chinese file name only in a UTF-8 locale, whatever the tests run in.
    const ProgramRun pack = runProgram(
        "/usr/bin/env", {"LC_ALL=C.UTF-8", CMAKE_COMMAND, "-E", "tar", "czf", package, kBundleName},
        source, Display::None);
    ASSERT_EQ(pack.exitCode, 0) << pack.errorOutput;
    pkgtest::sign(package);

    const ProgramRun run =
        runInstaller({"--target", "Applications", "--confirm", "Driver.pkg"}, Display::None);

    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    EXPECT_EQ(snapshot(target), snapshot(source));
}

TEST_F(InstallerProgramTest, WithoutDisplayItNeedsConfirm) {
    pkgtest::writeBundle(source, "2");
    pkgtest::packFolder(source, kBundleName, package);

    const ProgramRun run = runInstaller({"--target", target, package}, Display::None);

    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.errorOutput, HasSubstr("--confirm"));
    EXPECT_TRUE(snapshot(target).empty());
}

struct UsageRow {
    const char* name;
    std::vector<std::string> arguments;
};

TEST_F(InstallerProgramTest, BadUsageExitsTwoAndInstallsNothing) {
    pkgtest::writeBundle(source, "2");
    pkgtest::packFolder(source, kBundleName, package);
    const pkgtest::Tree before = snapshot(temp.path());
    const std::vector<UsageRow> rows = {
        {"no arguments", {}},
        {"no package", {"--confirm", "--target", "Applications"}},
        {"--target without a folder", {"--confirm", "Driver.pkg", "--target"}},
        {"unknown option", {"--confirm", "--force", "Driver.pkg"}},
        {"two packages", {"--confirm", "Driver.pkg", "Driver.pkg"}},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ProgramRun run = runInstaller(row.arguments, Display::None);

        EXPECT_EQ(run.exitCode, 2);
        EXPECT_THAT(run.errorOutput, HasSubstr("usage: kalderis-package-installer"));
        EXPECT_EQ(snapshot(temp.path()), before);
    }
}

} // namespace
} // namespace kalderis
