// Writes a picture of every screen of both personalities, for the README and for design review:
// screen-gallery FOLDER [en]. The pictures are in Chinese, or in English with "en". The screens are
// built by the application's own code from a state set here, so steps that --preview-step cannot
// reach are shown too.
#include "core/identity.h"
#include "core/installed_copy.h"
#include "desktop/app_delegate.h"
#include "drawing/palette.h"
#include "platform/platform.h"
#include "platform/quiet_desktop.h"
#include "texts/texts.h"

#include <QApplication>

#include <cstdio>
#include <string_view>

namespace fs = std::filesystem;
using namespace kalderis;

namespace {

struct Picture {
    const char* file;
    bool installer;
    AppState state;
};

// The tool's own preferences must not leak into the pictures: defaults only.
class NoPreferences : public Preferences {
  public:
    std::optional<InfoValue> objectForKey(const std::string&) override { return std::nullopt; }
    bool setInteger(std::int64_t, const std::string&) override { return false; }
};

} // namespace

int main(int argc, char** argv) {
    // The language is the command's, never the environment's: the same command draws the same
    // pictures on every machine.
    const bool english = argc == 3 && std::string_view(argv[2]) == "en";
    if (argc != 2 && !english) {
        std::fprintf(stderr, "usage: screen-gallery FOLDER [en]\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    palette::applyLightAppearance(application);
    fs::path folder = argv[1];
    fs::create_directories(folder);

    const Picture pictures[] = {
        {"installer-0-welcome.png", true, {.page = Step::welcome}},
        {"installer-1-connection.png", true, {.page = Step::connection}},
        {"installer-2-confirm.png", true, {.page = Step::confirm}},
        {"installer-3-installing.png", true, {.page = Step::installing}},
        {"installer-4-finished.png", true, {.page = Step::done}},
        {"device-0-information.png", false, {.tab = Tab::device}},
        {"device-1-connection.png",
         false,
         {.tab = Tab::connection, .message = {texts::MessageId::saved}}},
        {"device-2-software.png", false, {.tab = Tab::software}},
    };
    platform::MadeSystem made = platform::makeSystem();
    if (!made.system) {
        std::fprintf(stderr, "%s\n", made.error.c_str());
        return 2;
    }
    System& system = *made.system;
    QuietDesktop desktop;
    NoPreferences preferences;
    for (const Picture& picture : pictures) {
        Identity identity =
            identityOf(defaultModel, picture.installer, platform::unicodeLowerCased);
        identity.language = english ? texts::Language::english : texts::Language::chinese;
        auto delegate = std::make_unique<AppDelegate>(identity, system, desktop, preferences,
                                                      std::vector<std::string>{"screen-gallery"});
        delegate->applicationDidFinishLaunching();
        // The picture's state, in the identity that launch found, with the tool where it is
        // installed.
        AppState state = picture.state;
        state.identity = delegate->state().identity;
        state.location = installedURL(system, identity).value_or(fs::path());
        delegate->show(state);
        fs::path file = folder / picture.file;
        if (!delegate->exportPreview(file.string())) {
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
