/*
 * Provides the system object, the language choice, the places of the desktop library and the
 * application menu entry on Linux. makeSystem sets HOME before it looks for the configuration
 * folder. That changes the environment of the whole process, so it belongs before any thread that
 * reads it.
 */
#include "platform/linux/linux_system.h"
#include "platform/linux/menu_entry.h"
#include "platform/linux/preferences_file.h"
#include "platform/platform.h"

#include <cstdlib>

namespace kalderis::platform {
namespace fs = std::filesystem;

namespace {

constexpr const char* desktopLibraryName = "libkalderis-desktop.so";

} // namespace

MadeSystem makeSystem() {
    // Without a usable HOME the password database names the home folder; HOME then names it for
    // the libraries too, which would otherwise look for the user's folders at the root.
    if (std::optional<fs::path> home = userHomeFolder())
        ::setenv("HOME", home->c_str(), 1);
    std::optional<fs::path> configFolder = userConfigFolder();
    if (!configFolder)
        return {nullptr, "cannot find the home folder: HOME is not set and the password database "
                         "names none"};
    return {std::make_unique<LinuxSystem>(runningExecutable(), "/Applications", *configFolder), {}};
}

texts::Language preferredLanguage() {
    const auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    return texts::chooseLanguage(
        {variable("LANGUAGE"), variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG")});
}

std::vector<fs::path> desktopLibraryCandidates() {
    // For "X/Contents/MacOS/tool" the first candidate lies in "X/Contents/Frameworks", the second
    // beside the tool.
    const fs::path folder = runningExecutable().parent_path();
    return {folder / ".." / "Frameworks" / desktopLibraryName, folder / desktopLibraryName};
}

std::optional<std::string> addToApplicationMenu(const fs::path& bundle,
                                                const LocalizedText& comment) {
    std::optional<MenuEntry> entry = menuEntryOf(bundle);
    // A bundle that yields no entry is not an error: the answer is empty, as it is after success.
    if (!entry)
        return std::nullopt;
    entry->comment = comment;
    return addToMenu(*entry, systemDataFolder);
}

std::function<void()> applicationMenuRemoval(const fs::path& bundle) {
    std::optional<MenuEntry> entry = menuEntryOf(bundle);
    if (!entry)
        return [] {};
    // The bundle is read now and the function keeps its own entry, so it can still run once the
    // bundle is gone.
    return [entry = std::move(*entry)] { removeFromMenu(entry, systemDataFolder); };
}

} // namespace kalderis::platform
