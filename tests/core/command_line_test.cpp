// The program's command line as a Linux user meets it: --help and --version answer at once
// without a display or Qt, and a start without a reachable display says so in one line.
#include "platform/bundle.h"
#include "support/bundle_fixture.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::TempFolder;
using ::testing::HasSubstr;

// A home and configuration folder of the program's own in `folder`.
std::map<std::string, std::string> ownHome(const fs::path& folder) {
    fs::create_directories(folder / "config");
    return {{"XDG_CONFIG_HOME", (folder / "config").string()}, {"HOME", folder.string()}};
}

// The program's environment without any display.
std::map<std::string, std::string> withoutDisplay(const fs::path& folder) {
    auto environment = ownHome(folder);
    environment.insert({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
    return environment;
}

// Every variable that tells Qt which window system to try, and the developer's notes.
const std::set<std::string> displayVariables = {
    "DISPLAY",          "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM",
    "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR", "KALDERIS_DEBUG"};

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
        EXPECT_EQ(version.standardOutput, "KALDERIS T580 " KALDERIS_VERSION "\n");
        EXPECT_EQ(version.standardError, "");
    }
}

// --help names the program in the language the environment asks for.
TEST(CommandLine, HelpNamesTheProgramInTheLanguageOfTheEnvironment) {
    struct Row {
        const char* locale;
        bool installer;
        const char* title;
    };
    for (const Row& row : {Row{"C.UTF-8", true, "KALDERIS T580 安装程序\n"},
                           Row{"zh_CN.UTF-8", false, "KALDERIS T580 设备设置\n"},
                           Row{"en_US.UTF-8", true, "KALDERIS T580 Installer\n"},
                           Row{"en_US.UTF-8", false, "KALDERIS T580 Device Settings\n"}}) {
        SCOPED_TRACE(std::string(row.locale) + (row.installer ? ", installer" : ", device tool"));
        TempFolder folder;
        test::BundleSpec spec;
        spec.info = test::standardInfo("T580", row.installer);
        const fs::path executable = test::writeBundle(folder / "Tool.app", spec);
        fs::copy_file(test::builtExecutable(), executable, fs::copy_options::overwrite_existing);
        auto environment = withoutDisplay(folder.path());
        environment.insert(
            {{"LANG", row.locale}, {"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}});

        const ProcessResult help =
            test::runProcess(executable, {"--help"}, environment, folder.path());

        EXPECT_EQ(help.exitStatus, 0);
        EXPECT_EQ(help.standardOutput.substr(0, help.standardOutput.find('\n') + 1), row.title);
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

// The version the build sets is the one every part of a release shows: both bundles' Info.plist,
// the package's signature and the programs' --version.
TEST(CommandLine, EveryPartOfTheReleaseShowsTheBuildsVersion) {
    for (const fs::path& bundle : {test::builtInstallerBundle(), test::builtDeviceBundle()}) {
        SCOPED_TRACE(bundle.string());
        const std::optional<Bundle> opened = Bundle::open(bundle);
        ASSERT_TRUE(opened);
        const std::string* shown = asText(opened->infoValue("CFBundleShortVersionString"));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(*shown, KALDERIS_VERSION);
    }
    const std::string signature =
        test::readFile(test::builtInstallerBundle() / "Contents/Resources/Driver.pkg.sig");
    EXPECT_THAT(signature, HasSubstr("\nversion " KALDERIS_VERSION "\n"));
    TempFolder folder;
    const ProcessResult tool =
        test::runProcess(test::builtDeviceBundle() / "Contents/MacOS/kalderis", {"--version"},
                         withoutDisplay(folder.path()), folder.path());
    EXPECT_EQ(tool.standardOutput, "KALDERIS R460 " KALDERIS_VERSION "\n");
    const ProcessResult installer =
        test::runProcess(test::builtInstallerBundle() / "Contents/MacOS/kalderis-package-installer",
                         {"--version"}, withoutDisplay(folder.path()), folder.path());
    EXPECT_EQ(installer.standardOutput, "kalderis-package-installer " KALDERIS_VERSION "\n");
}

// An export that names no file is refused in one line, before any window or display is looked for,
// and wherever the option stands last; with a value it is an export as before.
TEST(CommandLine, RenderPreviewWithoutAPathIsAUsageError) {
    TempFolder folder;
    const fs::path executable = test::builtInstallerBundle() / "Contents/MacOS/kalderis";
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--render-preview"}, {"--preview-step", "1", "--render-preview"}}) {
        const ProcessResult run =
            test::runProcess(executable, arguments, withoutDisplay(folder.path()), folder.path());
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.standardOutput, "");
        EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1)
            << run.standardError;
        EXPECT_THAT(run.standardError, HasSubstr("--render-preview needs the PNG file's path"));
    }
    const ProcessResult exported =
        test::runProcess(executable, {"--render-preview", (folder / "out.png").string()},
                         withoutDisplay(folder.path()), folder.path());
    EXPECT_EQ(exported.exitStatus, 0) << exported.standardError;
    EXPECT_TRUE(fs::is_regular_file(folder / "out.png"));
}

// A socket file that nobody listens on any more, as a compositor that ended without removing it
// leaves it behind.
fs::path abandonedSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    return path;
}

struct DisplayRow {
    const char* name;
    std::map<std::string, std::string> environment;
    // How the line names the display that was asked for.
    std::string asked;
};

struct StartRow {
    const char* name;
    fs::path program;
    std::vector<std::string> arguments;
    // What the line says works without a display.
    const char* advice;
};

// Whatever window system Qt would try and however it fails, both programs say it in one line of
// their own, naming the display that was asked for, and Qt says nothing: not with the Wayland
// plugin installed and no runtime folder, where Qt's start has more to say than its failure.
TEST(CommandLine, AStartWithoutAReachableDisplaySaysSoInOneLineAndEndsWithStatusTwo) {
    TempFolder sockets;
    const std::string abandoned = abandonedSocket(sockets / "wayland-9").string();
    const std::vector<DisplayRow> displays = {
        {"no display at all", {}, "(DISPLAY is not set)"},
        {"DISPLAY where no X server listens", {{"DISPLAY", ":4093"}}, "(DISPLAY=:4093)"},
        {"DISPLAY that names no server",
         {{"DISPLAY", "unix:/nonexistent:0"}},
         "(DISPLAY=unix:/nonexistent:0)"},
        {"DISPLAY that only the window system can try",
         {{"DISPLAY", "tcp/127.0.0.1:4093"}},
         "(DISPLAY=tcp/127.0.0.1:4093)"},
        {"WAYLAND_DISPLAY without a runtime folder",
         {{"WAYLAND_DISPLAY", "wayland-0"}},
         "(WAYLAND_DISPLAY=wayland-0)"},
        {"WAYLAND_DISPLAY at a socket nobody listens on",
         {{"WAYLAND_DISPLAY", abandoned}, {"XDG_RUNTIME_DIR", sockets.path().string()}},
         "(WAYLAND_DISPLAY=" + abandoned + ")"},
        {"WAYLAND_DISPLAY asked for before a dead DISPLAY",
         {{"WAYLAND_DISPLAY", "wayland-9"},
          {"XDG_RUNTIME_DIR", sockets.path().string()},
          {"DISPLAY", ":4093"}},
         "(WAYLAND_DISPLAY=wayland-9)"},
        {"Wayland asked for by QT_QPA_PLATFORM",
         {{"QT_QPA_PLATFORM", "wayland"}},
         "(WAYLAND_DISPLAY is not set)"},
        {"a Wayland session without WAYLAND_DISPLAY",
         {{"XDG_SESSION_TYPE", "wayland"}},
         "(WAYLAND_DISPLAY is not set)"},
    };
    const std::vector<StartRow> programs = {
        {"installer",
         test::builtInstallerBundle() / "Contents/MacOS/kalderis",
         {},
         "--self-check and --render-preview PATH work without one"},
        {"device settings tool",
         test::builtDeviceBundle() / "Contents/MacOS/kalderis",
         {},
         "--self-check and --render-preview PATH work without one"},
        {"package installer",
         test::builtPackageInstaller(),
         {"Driver.pkg"},
         "use --confirm to install without a window"},
    };
    for (const StartRow& program : programs) {
        for (const DisplayRow& display : displays) {
            SCOPED_TRACE(std::string(program.name) + ", " + display.name);
            TempFolder folder;
            auto environment = ownHome(folder.path());
            environment.insert(display.environment.begin(), display.environment.end());

            const ProcessResult run =
                test::runProcess(program.program, program.arguments, environment, folder.path(),
                                 std::chrono::seconds(20), displayVariables);

            EXPECT_EQ(run.exitStatus, 2);
            EXPECT_EQ(run.standardOutput, "");
            EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1)
                << run.standardError;
            EXPECT_THAT(run.standardError,
                        HasSubstr(": no display can be reached " + display.asked));
            EXPECT_THAT(run.standardError, HasSubstr(program.advice));
        }
    }
}

// Qt's own notes are there for a developer who asks for them.
TEST(CommandLine, KalderisDebugShowsQtsNotesBeforeTheLine) {
    TempFolder folder;
    auto environment = ownHome(folder.path());
    environment["DISPLAY"] = "tcp/127.0.0.1:4093";
    environment["KALDERIS_DEBUG"] = "1";

    const ProcessResult run =
        test::runProcess(test::builtDeviceBundle() / "Contents/MacOS/kalderis", {}, environment,
                         folder.path(), std::chrono::seconds(20), displayVariables);

    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_THAT(run.standardError, HasSubstr("qt.qpa.xcb"));
    EXPECT_THAT(run.standardError,
                ::testing::EndsWith("kalderis: no display can be reached "
                                    "(DISPLAY=tcp/127.0.0.1:4093); --self-check and "
                                    "--render-preview PATH work without one\n"));
}

// The Unicode mapping costs a library load: the self-check of a model in ASCII, every model the
// build knows, never loads it, and a model outside ASCII does.
TEST(CommandLine, OnlyAModelOutsideAsciiLoadsTheUnicodeLibrary) {
    struct ModelRow {
        const char* model;
        bool loads;
    };
    for (const ModelRow row : {ModelRow{"R460", false}, ModelRow{"ÄB", true}}) {
        SCOPED_TRACE(row.model);
        TempFolder folder;
        test::BundleSpec spec;
        spec.info = test::standardInfo(row.model, false);
        const fs::path executable = test::writeBundle(folder / "Tool.app", spec);
        fs::copy_file(test::builtExecutable(), executable, fs::copy_options::overwrite_existing);
        auto environment = withoutDisplay(folder.path());
        environment["LD_DEBUG"] = "libs";
        environment["LD_DEBUG_OUTPUT"] = (folder / "loader").string();

        const ProcessResult run =
            test::runProcess(executable, {"--self-check"}, environment, folder.path());

        EXPECT_EQ(run.exitStatus, row.loads ? 1 : 0) << run.standardError;
        std::string loaded;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.path().filename().string().starts_with("loader."))
                loaded += test::readFile(entry.path());
        EXPECT_THAT(loaded, HasSubstr("find library=libc.so"));
        EXPECT_EQ(loaded.find("libicuuc") != std::string::npos, row.loads);
    }
}

} // namespace
} // namespace kalderis
