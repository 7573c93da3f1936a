#pragma once

#include "platform/platform.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kalderis {

// The Linux stand-in for an application appearing in Launchpad once its bundle is in the
// applications folder: a freedesktop.org desktop entry, <data>/applications/<identifier>.desktop,
// and the bundle's icon, <data>/icons/hicolor/scalable/apps/<identifier>.svg. The data folder is
// /usr/local/share for a system-wide installation.
inline const std::filesystem::path systemDataFolder = "/usr/local/share";

// What the menu shows of a device settings tool bundle: nothing for any other bundle, or for a
// bundle whose identifier, name or executable cannot be named safely (a control character, or a
// name that is not UTF-8, which a desktop entry cannot hold).
struct MenuEntry {
    std::string identifier;
    std::string name;
    std::filesystem::path executable;
    std::filesystem::path icon; // Contents/Resources/AppIcon.svg
    // The line under the name, in the user's words and language; none when empty.
    platform::LocalizedText comment;

    bool operator==(const MenuEntry&) const = default;
};
std::optional<MenuEntry> menuEntryOf(const std::filesystem::path& bundle);

// The desktop entry's text.
std::string desktopEntryText(const MenuEntry& entry);

// Writes the entry and the icon, each into a temporary file beside its place that is flushed and
// then renamed into it. Nothing, or the reason it failed.
std::optional<std::string> addToMenu(const MenuEntry& entry, const std::filesystem::path& data);

// The files that the entry has in `data`: the desktop entry and the icon.
std::vector<std::filesystem::path> menuFilesOf(const MenuEntry& entry,
                                               const std::filesystem::path& data);

// Removes the entry and the icon of `entry`'s identifier, but only when the entry there starts
// this very copy: removing a copy elsewhere leaves the menu entry of the installed one alone.
void removeFromMenu(const MenuEntry& entry, const std::filesystem::path& data);

} // namespace kalderis
