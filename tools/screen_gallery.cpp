// Writes a picture of every screen of both personalities, for the README and for design review:
// screen-gallery FOLDER. The screens are built by the application's own code from a state set
// here, so steps that --preview-step cannot reach are shown too.
#include "app/app_delegate.h"
#include "app/identity.h"
#include "platform/posix_system.h"
#include "platform/preferences_file.h"
#include "platform/quiet_desktop.h"
#include "screens/palette.h"

#include <QApplication>

#include <cstdio>
#include <functional>

namespace fs = std::filesystem;
using namespace kalderis;

namespace {

struct Picture {
    const char* file;
    bool installer;
    std::function<void(AppDelegate&)> state;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: screen-gallery FOLDER\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    palette::applyLightAppearance(application);
    fs::path folder = argv[1];
    fs::create_directories(folder);

    const Picture pictures[] = {
        {"installer-0-welcome.png", true, [](AppDelegate& d) { d.page = 0; }},
        {"installer-1-connection.png", true, [](AppDelegate& d) { d.page = 1; }},
        {"installer-2-confirm.png", true, [](AppDelegate& d) { d.page = 2; }},
        {"installer-3-installing.png", true, [](AppDelegate& d) { d.page = 3; }},
        {"installer-4-finished.png", true, [](AppDelegate& d) { d.page = 4; }},
        {"device-0-information.png", false, [](AppDelegate& d) { d.tab = 0; }},
        {"device-1-connection.png", false,
         [](AppDelegate& d) {
             d.tab = 1;
             d.message = "连接偏好已保存。";
         }},
        {"device-2-software.png", false, [](AppDelegate& d) { d.tab = 2; }},
    };
    QuietDesktop desktop;
    // The tool's own preferences must not leak into the pictures: defaults only.
    PosixSystem system("/Applications/KALDERIS " + defaultModel + ".app/Contents/MacOS/kalderis",
                       "/Applications", "/nonexistent");
    PreferencesFile preferences("/nonexistent/gallery.plist");
    for (const Picture& picture : pictures) {
        Identity identity{defaultModel, "KALDERIS " + defaultModel, picture.installer};
        auto delegate = std::make_shared<AppDelegate>(identity, system, desktop, preferences,
                                                      std::vector<std::string>{"screen-gallery"});
        delegate->applicationDidFinishLaunching();
        picture.state(*delegate);
        delegate->render();
        fs::path file = folder / picture.file;
        if (!delegate->exportPreview(file.string())) {
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
