/*
 * Turns a bundle into a desktop menu entry, and writes or removes the entry file and its icon
 * below a data folder. menuEntryOf is the gate: it checks the identifier, name and executable path
 * that the text is later built from. Writing puts the icon in place before the entry that refers
 * to it. Removal first reads the installed entry and goes on only if that starts the same
 * executable.
 */
#include "platform/linux/menu_entry.h"

#include "platform/bundle.h"
#include "platform/linux/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace kalderis {
namespace {

namespace fs = std::filesystem;

constexpr const char* deviceSettingsSuffix = ".center";
// 1048576 bytes; it also bounds the entry file that removeFromMenu reads back.
constexpr std::size_t largestIcon = 1 << 20;

fs::path entryFile(const std::string& identifier, const fs::path& data) {
    return data / "applications" / (identifier + ".desktop");
}

fs::path iconFile(const std::string& identifier, const fs::path& data) {
    return data / "icons" / "hicolor" / "scalable" / "apps" / (identifier + ".svg");
}

// A reverse-domain identifier of the device settings tool: lower-case letters, digits, dots and
// hyphens only, so that it is a file name and a desktop file ID as it stands.
bool isToolIdentifier(const std::string& identifier) {
    return identifier.starts_with("com.kalderis.") && identifier.ends_with(deviceSettingsSuffix) &&
           std::all_of(identifier.begin(), identifier.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
           });
}

// The cast matters where char is signed: the bytes of a non-ASCII letter would be negative there
// and count as below 0x20.
bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Whether `text` is well-formed UTF-8: no stray or overlong sequence, no surrogate, nothing past
// U+10FFFF.
bool isUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The leading bits of the first byte give the length of the sequence; 0 marks a
        // continuation byte or a lead that UTF-8 does not have.
        const std::size_t length = byte < 0x80             ? 1
                                   : (byte & 0xe0) == 0xc0 ? 2
                                   : (byte & 0xf0) == 0xe0 ? 3
                                   : (byte & 0xf8) == 0xf0 ? 4
                                                           : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        // The shift leaves the payload bits of the lead: 0x1f, 0x0f or 0x07 for two, three or four
        // bytes. 0xC3 0xA9 gives 3, then 3 * 64 + 0x29 = 0xE9.
        char32_t point = length == 1 ? byte : byte & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) {
                return false;
            }
            point = (point << 6) | (next & 0x3f);
        }
        // The smallest code point that needs each length, indexed by length. 0xC0 0x80 decodes to
        // 0, below 0x80, and is refused as overlong.
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
            return false;
        }
        i += length;
    }
    return true;
}

// A string value of a desktop entry: backslashes doubled.
std::string escapedValue(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// One argument of the Exec key: quoted, with the characters that quoting reserves escaped, '%'
// doubled so that it is no field code, and then escaped once more as a string value.
std::string execArgument(const std::string& argument) {
    // "a$b" becomes "a\$b" within the quotes and "a\\$b" as a value. A single backslash ends up as
    // four, and "100%" as "100%%".
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';
        }
    }
    quoted += '"';
    return escapedValue(quoted);
}

// The comment lines: the one for anyone, then one for each language that has its own words.
std::string comments(const platform::LocalizedText& comment) {
    // Without a general comment the translations are left out as well.
    if (comment.text.empty()) {
        return {};
    }
    std::string lines = "Comment=" + escapedValue(comment.text) + "\n";
    for (const auto& [locale, text] : comment.translations) {
        lines += "Comment[" + locale + "]=" + escapedValue(text) + "\n";
    }
    return lines;
}

// Returns nothing on success, otherwise the path at fault with the system's message. Missing
// parent folders are made first.
std::optional<std::string> writeAtomically(const fs::path& file, const std::string& content) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) {
        return file.parent_path().string() + ": " + error.message();
    }
    if (const int failed = replaceFileAtomically(file, content, 0644); failed != 0) {
        return file.string() + ": " + std::generic_category().message(failed);
    }
    return std::nullopt;
}

} // namespace

std::optional<MenuEntry> menuEntryOf(const fs::path& bundle) {
    const std::optional<Bundle> opened = Bundle::open(bundle);
    if (!opened) {
        return std::nullopt;
    }
    const std::optional<std::string> identifier = opened->identifier();
    const std::string* name = asText(opened->infoValue("CFBundleName"));
    const std::optional<fs::path> executable = opened->executableURL();
    // escapedValue only doubles backslashes, so a line break in the name or path would begin a new
    // line of the entry; such bundles get none. The icon is not checked here, since addToMenu can
    // do without it.
    if (!identifier || !isToolIdentifier(*identifier) || !name || name->empty() ||
        hasControlCharacter(*name) || !isUtf8(*name) || !executable ||
        hasControlCharacter(executable->string()) || !isUtf8(executable->string())) {
        return std::nullopt;
    }
    return MenuEntry{
        *identifier, *name, *executable, bundle / "Contents" / "Resources" / "AppIcon.svg", {}};
}

// The identifier goes in unescaped, which relies on the character set that isToolIdentifier
// allows. As the Icon value it is a theme icon name, matching the file name that iconFile builds.
std::string desktopEntryText(const MenuEntry& entry) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.4\n"
           "Name=" +
           escapedValue(entry.name) + "\n" + comments(entry.comment) +
           "Exec=" + execArgument(entry.executable.string()) +
           "\n"
           "Icon=" +
           entry.identifier +
           "\n"
           "Terminal=false\n"
           "Categories=Settings;HardwareSettings;Printing;\n"
           "StartupWMClass=" +
           entry.identifier + "\n";
}

std::optional<std::string> addToMenu(const MenuEntry& entry, const fs::path& data) {
    // An icon that is missing, too large or a link is passed over and the entry is written without
    // it. One that was read but cannot be written ends the call before the entry appears.
    if (const std::optional<std::string> icon =
            readSmallFile(entry.icon, largestIcon, Links::refuse).bytes) {
        if (auto error = writeAtomically(iconFile(entry.identifier, data), *icon)) {
            return error;
        }
    }
    return writeAtomically(entryFile(entry.identifier, data), desktopEntryText(entry));
}

// Builds the two paths without looking whether the files exist.
std::vector<fs::path> menuFilesOf(const MenuEntry& entry, const fs::path& data) {
    return {entryFile(entry.identifier, data), iconFile(entry.identifier, data)};
}

void removeFromMenu(const MenuEntry& entry, const fs::path& data) {
    // The identifier becomes part of the paths to be deleted, so it is checked again for entries
    // that did not come from menuEntryOf.
    if (!isToolIdentifier(entry.identifier)) {
        return;
    }
    const fs::path file = entryFile(entry.identifier, data);
    const std::optional<std::string> written =
        readSmallFile(file, largestIcon, Links::refuse).bytes;
    // Another copy of the bundle may have written the entry under the same identifier; its Exec
    // line then names a different path and both files stay. The line breaks around the text make
    // it match a whole line.
    const std::string exec = "\nExec=" + execArgument(entry.executable.string()) + "\n";
    if (!written || written->find(exec) == std::string::npos) {
        return;
    }
    std::error_code ignored;
    // The entry goes before its icon, and a failure of either removal is not reported.
    fs::remove(file, ignored);
    fs::remove(iconFile(entry.identifier, data), ignored);
}

} // namespace kalderis
