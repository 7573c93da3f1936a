// On a real X server a desktop's platform theme and style override reach the program, which
// offscreen Qt never shows: with the GTK platform theme and a dark GTK theme, or another style
// forced on, every picture must come out exactly as with none of them.
#include "support/bundle_fixture.h"
#include "support/pixels.h"
#include "support/run_process.h"
#include "support/temp_folder.h"
#include "support/x_server.h"

#include <QImage>

#include <gtest/gtest.h>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::string>;
using test::ProcessResult;

struct Desktop {
    const char* name;
    Environment settings;
};

const std::vector<Desktop> kDesktops = {
    {"plain", {}},
    {"GTK platform theme, dark GTK theme",
     {{"QT_QPA_PLATFORMTHEME", "gtk3"}, {"GTK_THEME", "Adwaita:dark"}}},
    {"style override", {{"QT_STYLE_OVERRIDE", "Windows"}}},
    {"dark GTK theme and a style override",
     {{"QT_QPA_PLATFORMTHEME", "gtk3"},
      {"GTK_THEME", "Adwaita:dark"},
      {"QT_STYLE_OVERRIDE", "Windows"}}},
};

class LightAppearance : public test::XServerTest {
  protected:
    Environment environment(const Desktop& desktop) const {
        Environment values = sessionEnvironment();
        values.insert({{"QT_QPA_PLATFORMTHEME", ""}, {"GTK_THEME", ""}, {"QT_STYLE_OVERRIDE", ""}});
        for (const auto& [name, value] : desktop.settings) {
            values[name] = value;
        }
        return values;
    }

    // Every picture the program makes under `desktop`, into <temp>/<index>/.
    fs::path pictures(std::size_t index) {
        const fs::path folder = temp / std::to_string(index);
        fs::create_directories(folder);
        const Environment values = environment(kDesktops[index]);
        const fs::path installer = test::builtInstallerBundle() / "Contents/MacOS/kalderis";
        for (const std::string step : {"0", "1", "2"}) {
            expectSuccess(test::runProcess(installer,
                                           {"--preview-step", step, "--render-preview",
                                            (folder / ("step-" + step + ".png")).string()},
                                           values, temp.path()));
        }
        expectSuccess(test::runProcess(test::builtDeviceBundle() / "Contents/MacOS/kalderis",
                                       {"--render-preview", (folder / "device.png").string()},
                                       values, temp.path()));
        expectSuccess(
            test::runProcess(KALDERIS_SCREEN_GALLERY, {folder.string()}, values, temp.path()));
        return folder;
    }

    static void expectSuccess(const ProcessResult& run) {
        EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    }
};

void expectSamePixels(const fs::path& expected, const fs::path& actual) {
    const QImage want =
        QImage(QString::fromStdString(expected.string())).convertToFormat(QImage::Format_ARGB32);
    const QImage got =
        QImage(QString::fromStdString(actual.string())).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(want.isNull()) << expected;
    ASSERT_FALSE(got.isNull()) << actual;
    ASSERT_EQ(want.size(), got.size());
    EXPECT_EQ(test::differingPixels(want, got), 0) << actual.filename() << " differs";
}

TEST_F(LightAppearance, EveryScreenIsDrawnAlikeWhateverTheDesktopTheme) {
    const fs::path plain = pictures(0);
    std::size_t compared = 0;
    for (std::size_t index = 1; index < kDesktops.size(); ++index) {
        SCOPED_TRACE(kDesktops[index].name);
        const fs::path themed = pictures(index);
        for (const auto& picture : fs::directory_iterator(plain)) {
            expectSamePixels(picture.path(), themed / picture.path().filename());
            ++compared;
        }
    }
    EXPECT_GE(compared, 3u * 12u) << "previews and gallery pictures";
}

struct LiveWindow {
    const char* name;
    std::vector<std::string> command;
    const char* windowClass;
};

// Each window as the screen shows it, menu bar and frame contents included, under each desktop:
// the whole screen is the same to the pixel.
TEST_F(LightAppearance, EveryLiveWindowIsDrawnAlikeWhateverTheDesktopTheme) {
    fs::create_directories(temp / "Applications");
    const std::vector<LiveWindow> windows = {
        {"package installer",
         {test::builtPackageInstaller().string(), "--target", (temp / "Applications").string(),
          (test::builtInstallerBundle() / "Contents/Resources/Driver.pkg").string()},
         "kalderis-package-installer"},
        {"installer, step 1",
         {(test::builtInstallerBundle() / "Contents/MacOS/kalderis").string(), "--preview-step",
          "1"},
         "com.kalderis.r460.setup"},
        {"device settings tool",
         {(test::builtDeviceBundle() / "Contents/MacOS/kalderis").string()},
         "com.kalderis.r460.center"},
    };
    // $1 the window class, $2 the screenshot, then the command.
    const std::string script =
        "class=$1 shot=$2; shift 2\n"
        "\"$@\" & program=$!\n"
        "timeout 20 xdotool search --sync --onlyvisible --class \"^$class$\" "
        ">/dev/null\n"
        "sleep 1\n"
        "import -window root \"$shot\"\n"
        "kill $program\n"
        "wait $program\n";
    for (const auto& window : windows) {
        for (std::size_t index = 0; index < kDesktops.size(); ++index) {
            SCOPED_TRACE(std::string(window.name) + ", " + kDesktops[index].name);
            const fs::path shot = temp / (std::to_string(index) + ".png");
            std::vector<std::string> arguments = {"-c", script, "sh", window.windowClass,
                                                  shot.string()};
            arguments.insert(arguments.end(), window.command.begin(), window.command.end());
            const ProcessResult run =
                test::runProcess("/bin/sh", arguments, environment(kDesktops[index]), temp.path(),
                                 std::chrono::seconds(40));
            ASSERT_FALSE(run.timedOut);
            ASSERT_NE(run.exitStatus, 3) << "the window never showed";
            if (index > 0) {
                expectSamePixels(temp / "0.png", shot);
            }
        }
    }
}

} // namespace
} // namespace kalderis
