#pragma once

#include "platform/desktop.h"
#include "platform/single_instance.h"
#include "platform/system.h"
#include "texts/language.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QApplication;
class QWidget;

// The one place where the programs get their platform services. The build chooses the folders
// that implement it (src/platform/linux.cmake: platform/linux/ and platform/qt/); no program sees
// a header of those folders.
namespace kalderis::platform {

// The system services of the running program, or the one line that says why there are none.
struct MadeSystem {
    std::unique_ptr<System> system;
    std::string error;
};
MadeSystem makeSystem();

// Where the running program looks for the desktop library, in order: inside its bundle first,
// then beside it in a build folder.
std::vector<std::filesystem::path> desktopLibraryCandidates();

// The full Unicode lower-case mapping of the UTF-8 `text`, without a language's special rules
// ("ΣΑΣ" becomes "σας"); nothing when the text is not UTF-8 or no mapping can be had. The first
// call loads the mapping, which costs more than a whole self-check: ASCII needs none.
std::optional<std::string> unicodeLowerCased(const std::string& text);

// The language the person's desktop asks for, read once when the program starts: on Linux from
// the environment, as gettext reads it; a port reads the system's preferred languages.
texts::Language preferredLanguage();

// What a desktop program says when no display can be reached: "<program>: no display can be
// reached (<the display asked for>); <advice>", and the status it then ends with.
struct NoDisplay {
    std::string program;
    std::string advice;
    int exitStatus = 0;
};
// What a program does where no display answers: end, or draw offscreen (a preview).
enum class WithoutDisplay { end, drawOffscreen };

// Readies a desktop program's start, before its application object is made. Qt's debug,
// information and warning notes are dropped from then on, and every note while the application
// object connects to its window system (all of them reach standard error with KALDERIS_DEBUG=1);
// critical and fatal messages reach standard error. False when no display that Qt would try
// answers: the program's one line is written, before Qt has said anything, and the program ends.
// A display that fails only when Qt tries it ends the program with the same line.
bool prepareDesktopStart(const std::vector<std::string>& arguments, const NoDisplay& noDisplay,
                         WithoutDisplay withoutDisplay);

// Gives the application the light appearance whatever the desktop sets (a dark platform theme, a
// style override), and keeps it when the desktop's theme changes.
void applyLightAppearance(QApplication& application);

// Shows `window` and asks the window system to give it the focus, with the activation token of the
// start that asked for it (empty when it had none): on Wayland the xdg-activation token, on X11 the
// startup id, whose time tells the window manager when the person asked. The window system may
// refuse, as focus-stealing prevention does.
void bringForward(QWidget& window, const std::string& activationToken);

// The desktop services for an application that runs on `system`: the workspace, the Trash,
// alerts, the timer. Made and ended on the main thread, with the application object running.
std::unique_ptr<Desktop> makeDesktop(System& system);

// The one running copy of the bundle at `bundleLocation` for this user: a later start of the same
// bundle asks the running copy to come forward instead, and waits for its answer with the events
// handled, for a few seconds at most. Made on the main thread, with the application object
// running, before any window.
std::unique_ptr<SingleInstance> makeSingleInstance(const std::string& bundleIdentifier,
                                                   const std::filesystem::path& bundleLocation);

// A text that the desktop shows in the person's language: the text for anyone, and its words in
// other languages by locale name ("en").
struct LocalizedText {
    std::string text;
    std::vector<std::pair<std::string, std::string>> translations;

    bool operator==(const LocalizedText&) const = default;
};

// Makes an installed device settings tool appear in the desktop's application menu with `comment`
// under its name, as a bundle in the applications folder appears in Launchpad; any other bundle
// gets no entry. Nothing, or why the entry could not be made.
std::optional<std::string> addToApplicationMenu(const std::filesystem::path& bundle,
                                                const LocalizedText& comment);

// What takes the device settings tool at `bundle` out of the system-wide application menu once
// the bundle has gone: read from the bundle while it is still there, it removes the entry and the
// icon when called, but only when the entry starts that very copy. Nothing for any other bundle.
std::function<void()> applicationMenuRemoval(const std::filesystem::path& bundle);

} // namespace kalderis::platform
