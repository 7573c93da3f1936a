// The program's command line as a Linux user meets it: --help and --version answer at once
// without a display or Qt, and a start without a reachable display says so in one line.
#include "support/bundle_fixture.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::TempFolder;
using ::testing::HasSubstr;

// The program's environment without any display.
std::map<std::string, std::string> withoutDisplay(const fs::path& folder) {
    fs::create_directories(folder / "config");
    return {{"XDG_CONFIG_HOME", (folder / "config").string()},
            {"HOME", folder.string()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"QT_QPA_PLATFORM", ""}};
}

struct ModeRow {
    const char* name;
    bool installer;
};

// A bundle without the desktop library: answering proves that Qt was never loaded.
TEST(CommandLine, HelpAndVersionAnswerWithoutDisplayOrQt) {
    for (const ModeRow row : {ModeRow{"installer", true}, ModeRow{"device settings", false}}) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        test::BundleSpec spec;
        spec.info = test::standardInfo("T580", row.installer);
        const fs::path executable = test::writeBundle(folder / "Tool.app", spec);
        fs::copy_file(test::builtExecutable(), executable, fs::copy_options::overwrite_existing);

        const ProcessResult help =
            test::runProcess(executable, {"--help"}, withoutDisplay(folder.path()), folder.path());
        const ProcessResult version =
            test::runProcess(executable, {"ignored", "--version", "-psn_0_1234"},
                             withoutDisplay(folder.path()), folder.path());

        EXPECT_EQ(help.exitStatus, 0);
        EXPECT_EQ(help.standardError, "");
        for (const char* option : {"--self-check", "--render-preview", "--help", "--version"}) {
            EXPECT_THAT(help.standardOutput, HasSubstr(option));
        }
        EXPECT_EQ(help.standardOutput.find("--preview-step") != std::string::npos, row.installer);
        EXPECT_EQ(version.exitStatus, 0);
        EXPECT_EQ(version.standardOutput, "KALDERIS T580 1.0.0\n");
        EXPECT_EQ(version.standardError, "");
    }
}

// The self-check keeps its place anywhere in the arguments.
TEST(CommandLine, TheSelfCheckComesBeforeHelpAndVersion) {
    TempFolder folder;
    const ProcessResult run = test::runProcess(
        test::builtInstallerBundle() / "Contents/MacOS/kalderis",
        {"--version", "--self-check", "--help"}, withoutDisplay(folder.path()), folder.path());

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_THAT(run.standardOutput, ::testing::StartsWith("PASS KALDERIS"));
}

TEST(CommandLine, AStartWithoutAReachableDisplaySaysSoInOneLineAndEndsWithStatusTwo) {
    const std::vector<std::pair<const char*, std::string>> displays = {
        {"no display", ""},
        {"a display nobody serves", "unix:/nonexistent:0"},
    };
    for (const fs::path& bundle : {test::builtInstallerBundle(), test::builtDeviceBundle()}) {
        for (const auto& [name, display] : displays) {
            SCOPED_TRACE(bundle.filename().string() + ", " + name);
            TempFolder folder;
            auto environment = withoutDisplay(folder.path());
            environment["DISPLAY"] = display;

            const ProcessResult run = test::runProcess(bundle / "Contents/MacOS/kalderis", {},
                                                       environment, folder.path());

            EXPECT_EQ(run.exitStatus, 2);
            EXPECT_EQ(run.standardOutput, "");
            EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1)
                << run.standardError;
            EXPECT_THAT(run.standardError, HasSubstr("no display"));
            EXPECT_THAT(run.standardError, HasSubstr("--render-preview"));
        }
    }
}

} // namespace
} // namespace kalderis
