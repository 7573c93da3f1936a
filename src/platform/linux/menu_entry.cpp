#include "platform/linux/menu_entry.h"

#include "platform/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace kalderis {
namespace {

namespace fs = std::filesystem;

constexpr const char* deviceSettingsSuffix = ".center";
constexpr std::uintmax_t largestIcon = 1 << 20;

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

bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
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

std::optional<std::string> writeAtomically(const fs::path& file, const std::string& content) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) {
        return file.parent_path().string() + ": " + error.message();
    }
    fs::path hidden = file.parent_path() / ".";
    hidden += file.filename();
    hidden += ".XXXXXX";
    std::string temporary = hidden.string();
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        return file.string() + ": " + std::generic_category().message(errno);
    }
    bool written = fchmod(descriptor, 0644) == 0;
    for (std::size_t done = 0; written && done < content.size();) {
        const ssize_t count = write(descriptor, content.data() + done, content.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        written = count > 0;
        done += written ? static_cast<std::size_t>(count) : 0;
    }
    written = written && fsync(descriptor) == 0;
    const int writeError = errno;
    written = close(descriptor) == 0 && written;
    if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) {
        const int cause = written ? errno : writeError;
        unlink(temporary.c_str());
        return file.string() + ": " + std::generic_category().message(cause);
    }
    return std::nullopt;
}

std::optional<std::string> readIcon(const fs::path& icon) {
    const int descriptor = open(icon.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uintmax_t>(status.st_size) > largestIcon) {
        if (descriptor >= 0) {
            close(descriptor);
        }
        return std::nullopt;
    }
    std::string content(static_cast<std::size_t>(status.st_size), '\0');
    const ssize_t got = read(descriptor, content.data(), content.size());
    close(descriptor);
    if (got != static_cast<ssize_t>(content.size())) {
        return std::nullopt;
    }
    return content;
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
    if (!identifier || !isToolIdentifier(*identifier) || !name || name->empty() ||
        hasControlCharacter(*name) || !executable || hasControlCharacter(executable->string())) {
        return std::nullopt;
    }
    return MenuEntry{
        *identifier, *name, *executable, bundle / "Contents" / "Resources" / "AppIcon.svg", {}};
}

std::string desktopEntryText(const MenuEntry& entry) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.4\n"
           "Name=" +
           escapedValue(entry.name) + "\n" +
           (entry.comment.empty() ? "" : "Comment=" + escapedValue(entry.comment) + "\n") +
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
    if (const std::optional<std::string> icon = readIcon(entry.icon)) {
        if (auto error = writeAtomically(iconFile(entry.identifier, data), *icon)) {
            return error;
        }
    }
    return writeAtomically(entryFile(entry.identifier, data), desktopEntryText(entry));
}

void removeFromMenu(const std::string& identifier, const fs::path& data) {
    if (!isToolIdentifier(identifier)) {
        return;
    }
    std::error_code ignored;
    fs::remove(entryFile(identifier, data), ignored);
    fs::remove(iconFile(identifier, data), ignored);
}

} // namespace kalderis
