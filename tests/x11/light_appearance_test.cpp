// On a real X server a desktop's platform theme and style override reach the program, which
// offscreen Qt never shows: with the GTK platform theme and a dark GTK theme, or another style
// forced on, every window, menu and alert must come out exactly as with none of them.
#include "support/bundle_fixture.h"
#include "support/pixels.h"
#include "support/run_process.h"
#include "support/temp_folder.h"
#include "support/x_server.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::string>;
using test::ProcessResult;

struct Desktop {
    const char* name;
    std::vector<std::string> settings;
    // What the desktop gives an application that sets no appearance of its own.
    const char* given;
};

const std::vector<Desktop> kDesktops = {
    {"plain", {}, "style fusion\npalette light\n"},
    {"GTK platform theme, dark GTK theme",
     {"QT_QPA_PLATFORMTHEME=gtk3", "GTK_THEME=Adwaita:dark"},
     "style fusion\npalette dark\n"},
    {"style override", {"QT_STYLE_OVERRIDE=Windows"}, "style windows\npalette light\n"},
    {"dark GTK theme and a style override",
     {"QT_QPA_PLATFORMTHEME=gtk3", "GTK_THEME=Adwaita:dark", "QT_STYLE_OVERRIDE=Windows"},
     "style windows\npalette dark\n"},
};

QImage pictureAt(const fs::path& file) {
    return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_ARGB32);
}

void expectSamePixels(const fs::path& expected, const fs::path& actual) {
    const QImage want = pictureAt(expected);
    const QImage got = pictureAt(actual);
    ASSERT_FALSE(want.isNull()) << expected;
    ASSERT_FALSE(got.isNull()) << actual;
    EXPECT_EQ(test::differingPixels(want, got), 0) << actual << " differs from " << expected;
}

class LightAppearance : public test::XServerTest {
  protected:
    // The session's environment with no desktop setting of the tests' own.
    Environment environment(const std::vector<std::string>& settings = {}) const {
        Environment values = sessionEnvironment();
        values.insert({{"QT_QPA_PLATFORMTHEME", ""}, {"GTK_THEME", ""}, {"QT_STYLE_OVERRIDE", ""}});
        for (const std::string& setting : settings)
            values[setting.substr(0, setting.find('='))] = setting.substr(setting.find('=') + 1);
        return values;
    }

    // The whole screen, as a picture.
    QImage screenshot() {
        const fs::path shot = temp / "screen.png";
        const ProcessResult run = test::runProcess(
            "/usr/bin/import", {"-window", "root", shot.string()}, environment(), temp.path());
        EXPECT_EQ(run.exitStatus, 0) << run.standardError;
        return pictureAt(shot);
    }
};

// Every desktop in one process, one application after another: each screen of both personalities
// in its window with the menu bar, the menus, the alerts and the package installer's window.
TEST_F(LightAppearance, EveryWindowMenuAndAlertIsDrawnAlikeWhateverTheDesktopTheme) {
    std::vector<std::string> arguments = {
        (test::builtInstallerBundle() / "Contents/Resources/Driver.pkg").string(),
        (temp / "Applications").string()};
    for (std::size_t index = 0; index < kDesktops.size(); ++index) {
        if (index > 0)
            arguments.push_back("--");
        arguments.push_back((temp / std::to_string(index)).string());
        arguments.insert(arguments.end(), kDesktops[index].settings.begin(),
                         kDesktops[index].settings.end());
    }
    const ProcessResult run = test::runProcess(KALDERIS_APPEARANCE_PROBE, arguments, environment(),
                                               temp.path(), std::chrono::seconds(120));
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;

    const fs::path plain = temp / "0";
    for (const char* kind :
         {"installer-welcome.png", "device-software.png", "installer-menu.png", "device-menu.png",
          "installer-about.png", "device-uninstall.png", "package-installer.png"})
        EXPECT_TRUE(fs::exists(plain / kind)) << kind;
    for (std::size_t index = 0; index < kDesktops.size(); ++index) {
        SCOPED_TRACE(kDesktops[index].name);
        const fs::path themed = temp / std::to_string(index);
        // Without an appearance of its own the application would have drawn otherwise: the
        // comparison can fail.
        EXPECT_EQ(test::readFile(themed / "desktop"), kDesktops[index].given);
        for (const auto& picture : fs::directory_iterator(plain)) {
            if (picture.path().extension() == ".png")
                expectSamePixels(picture.path(), themed / picture.path().filename());
        }
    }
}

// The program itself takes the light appearance before its first window: its preview under the
// darkest desktop is the committed picture of the same screen, whose radio buttons a dark palette
// would draw otherwise.
TEST_F(LightAppearance, TheProgramStartsWithItsOwnAppearance) {
    const ProcessResult run = test::runProcess(
        test::builtInstallerBundle() / "Contents/MacOS/kalderis",
        {"--preview-step", "1", "--render-preview", (temp / "preview.png").string()},
        environment(kDesktops.back().settings), temp.path());
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    expectSamePixels(fs::path(KALDERIS_COMMITTED_SCREENS) / "installer-1-connection.png",
                     temp / "preview.png");
}

// So does the package installer: under the darkest desktop its window is the one it shows on a
// plain desktop. It shows the window until it is closed, so the screen is read until the window
// is on it.
TEST_F(LightAppearance, ThePackageInstallerStartsWithItsOwnAppearance) {
    fs::create_directories(temp / "Applications");
    auto show = [this](const std::vector<std::string>& settings,
                       const std::function<bool(const QImage&)>& shown) {
        QProcess program;
        QStringList values;
        for (const std::string& value : test::childEnvironment(environment(settings)))
            values << QString::fromStdString(value);
        program.setEnvironment(values);
        program.start(
            QString::fromStdString(test::builtPackageInstaller().string()),
            {"--target", QString::fromStdString((temp / "Applications").string()),
             QString::fromStdString(
                 (test::builtInstallerBundle() / "Contents/Resources/Driver.pkg").string())});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        QImage screen = screenshot();
        while (!shown(screen) && std::chrono::steady_clock::now() < deadline)
            screen = screenshot();
        program.terminate();
        program.waitForFinished();
        return screen;
    };
    // On the plain desktop the window is there once the screen has changed and holds still: the
    // window is drawn whole at once, its contents known before it shows.
    // The pointer stays off the window: a button under it would be drawn hovered once the
    // pointer's entry is handled, whenever that is.
    ASSERT_EQ(
        test::runProcess("/usr/bin/xdotool", {"mousemove", "0", "0"}, environment(), temp.path())
            .exitStatus,
        0);
    const QImage empty = screenshot();
    QImage before = empty;
    const QImage plain = show({}, [&empty, &before](const QImage& screen) {
        const bool still = screen != empty && screen == before;
        before = screen;
        return still;
    });
    ASSERT_FALSE(plain == empty) << "the package installer's window never showed";
    const QImage themed =
        show(kDesktops.back().settings, [&plain](const QImage& screen) { return screen == plain; });
    EXPECT_EQ(test::differingPixels(plain, themed), 0);
}

} // namespace
} // namespace kalderis
