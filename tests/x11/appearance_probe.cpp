// Draws every window, menu and alert of both programs under several desktops, in one process: one
// QApplication after another, each started under the desktop's settings, since a platform theme
// and a style override are taken only when the application starts.
//
//     appearance-probe PACKAGE TARGET FOLDER [NAME=VALUE]... [-- FOLDER [NAME=VALUE]...]...
//
// Each FOLDER receives the pictures drawn under its settings (an empty VALUE unsets NAME) and a
// file "desktop" that says what the desktop itself gave the application before it set its own
// appearance: the style and whether the palette is dark. PACKAGE and TARGET are for the package
// installer's window.
#include "core/identity.h"
#include "desktop/app_delegate.h"
#include "drawing/palette.h"
#include "pkginstaller/installer_window.h"
#include "pkginstaller/release_key.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/preferences_file.h"
#include "platform/platform.h"
#include "platform/qt/qt_desktop.h"

#include <QApplication>
#include <QCursor>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kalderis;

namespace {

// A desktop to draw under: where its pictures go, and its settings.
struct Session {
    fs::path folder;
    std::vector<std::string> settings;
};

struct Screen {
    const char* name;
    AppState state;
};

const std::vector<Screen> installerScreens = {
    {"welcome", {.page = Step::welcome}}, {"connection", {.page = Step::connection}},
    {"confirm", {.page = Step::confirm}}, {"installing", {.page = Step::installing}},
    {"finished", {.page = Step::done}},
};
const std::vector<Screen> deviceScreens = {
    {"information", {.tab = Tab::device}},
    {"connection", {.tab = Tab::connection, .message = {texts::MessageId::saved}}},
    {"software", {.tab = Tab::software}},
};

bool save(const QImage& picture, const fs::path& file) {
    if (picture.isNull() || !picture.save(QString::fromStdString(file.string()), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

// Asks for an alert through the application, as its menu does, and draws the alert as the user
// sees it; the alert is then dismissed with its first button, which changes nothing.
QImage alertOf(const std::function<void()>& ask) {
    QImage picture;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&picture] {
        if (QWidget* alert = QApplication::activeModalWidget()) {
            picture = alert->grab().toImage();
            alert->close();
        }
    });
    watch.start(10);
    // The application shows the alert from its main loop, after the action that asked for it.
    ask();
    while (picture.isNull())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return picture;
}

// The window of one personality on every screen, its menu and its alerts.
bool drawPersonality(bool installer, const fs::path& folder) {
    const char* prefix = installer ? "installer" : "device";
    QtDesktop desktop{QtDesktopSettings{}};
    // Defaults only: the tool's own preferences must not reach the pictures.
    LinuxSystem system("/Applications/KALDERIS " + defaultModel + ".app/Contents/MacOS/kalderis",
                       "/Applications", "/nonexistent");
    PreferencesFile preferences("/nonexistent/probe.plist");
    AppDelegate delegate(identityOf(defaultModel, installer, platform::unicodeLowerCased), system,
                         desktop, preferences, {"appearance-probe"});
    delegate.applicationDidFinishLaunching();
    QMainWindow* window = delegate.window();
    bool written = true;
    for (const Screen& screen : installer ? installerScreens : deviceScreens) {
        AppState state = screen.state;
        state.identity = delegate.state().identity;
        state.location = delegate.state().location;
        delegate.show(state);
        written &= save(window->grab().toImage(),
                        folder / (std::string(prefix) + "-" + screen.name + ".png"));
    }

    QMenu* menu = window->menuBar()->actions().front()->menu();
    menu->popup(window->mapToGlobal(QPoint(0, window->menuBar()->height())));
    written &= save(menu->grab().toImage(), folder / (std::string(prefix) + "-menu.png"));
    menu->hide();

    written &= save(alertOf([&delegate] { delegate.about(); }),
                    folder / (std::string(prefix) + "-about.png"));
    if (!installer) {
        written &=
            save(alertOf([&delegate] { delegate.uninstall(); }), folder / "device-uninstall.png");
    }
    return written;
}

bool drawPackageInstaller(const fs::path& package, const fs::path& target, const fs::path& folder) {
    InstallerWindow window(package, target, kReleaseKey);
    window.adjustSize();
    window.show();
    return save(window.grab().toImage(), folder / "package-installer.png");
}

// Starts an application under the session's desktop, says what the desktop gave it, and draws
// everything.
bool drawUnder(const Session& session, const fs::path& package, const fs::path& target) {
    for (const char* name : {"QT_QPA_PLATFORMTHEME", "GTK_THEME", "QT_STYLE_OVERRIDE"})
        ::unsetenv(name);
    for (const std::string& setting : session.settings) {
        const std::size_t equals = setting.find('=');
        const std::string value = setting.substr(equals + 1);
        if (value.empty())
            ::unsetenv(setting.substr(0, equals).c_str());
        else
            ::setenv(setting.substr(0, equals).c_str(), value.c_str(), 1);
    }
    int argc = 1;
    char name[] = "appearance-probe";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    fs::create_directories(session.folder);
    {
        std::ofstream given(session.folder / "desktop");
        given << "style " << application.style()->name().toStdString() << "\npalette "
              << (QApplication::palette().color(QPalette::Window).lightness() < 128 ? "dark"
                                                                                    : "light")
              << "\n";
    }
    palette::applyLightAppearance(application);
    // The pointer stays off every window: a control under it would be drawn hovered, or not,
    // depending on when the pointer's entry is handled.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().topLeft());
    return drawPersonality(true, session.folder) && drawPersonality(false, session.folder) &&
           drawPackageInstaller(package, target, session.folder);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: appearance-probe PACKAGE TARGET FOLDER [NAME=VALUE]... "
                             "[-- FOLDER [NAME=VALUE]...]...\n");
        return 2;
    }
    std::vector<Session> sessions;
    for (int i = 3; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--")
            continue;
        if (std::string(argv[i - 1]) == "--" || i == 3)
            sessions.push_back({argument, {}});
        else
            sessions.back().settings.push_back(argument);
    }
    for (const Session& session : sessions) {
        if (!drawUnder(session, argv[1], argv[2]))
            return 1;
    }
    return 0;
}
