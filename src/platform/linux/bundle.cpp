#include "platform/bundle.h"

#include "platform/linux/files.h"
#include "platform/linux/property_list.h"

#include <system_error>

namespace kalderis {
namespace fs = std::filesystem;

namespace {

// The completion watch reads the file every second: one open and one fstat, no separate status
// calls, cost less than the parse.
InfoDictionary readInformation(const fs::path& file) {
    const std::optional<std::string> bytes =
        readSmallFile(file, maximumPropertyListSize, Links::follow).bytes;
    if (!bytes)
        return {};
    return parsePropertyList(*bytes).value_or(InfoDictionary{});
}

} // namespace

bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<Bundle> Bundle::open(const fs::path& location) {
    std::error_code error;
    if (location.empty() || !fs::is_directory(location, error))
        return std::nullopt;
    return Bundle(location, readInformation(location / "Contents" / "Info.plist"));
}

std::optional<std::string> Bundle::identifier() const {
    if (auto text = asText(infoValue("CFBundleIdentifier")))
        return *text;
    return std::nullopt;
}

const InfoValue* Bundle::infoValue(const std::string& key) const {
    auto found = information_.find(key);
    return found == information_.end() ? nullptr : &found->second;
}

std::optional<fs::path> Bundle::resource(const std::string& name,
                                         const std::string& extension) const {
    std::string fileName = name + "." + extension;
    if (!isPlainFileName(fileName))
        return std::nullopt;
    fs::path file = location_ / "Contents" / "Resources" / fileName;
    std::error_code error;
    if (!fs::exists(file, error))
        return std::nullopt;
    return file;
}

std::optional<fs::path> Bundle::executableURL() const {
    auto name = asText(infoValue("CFBundleExecutable"));
    if (!name || !isPlainFileName(*name))
        return std::nullopt;
    return location_ / "Contents" / "MacOS" / *name;
}

std::optional<fs::path> bundleContaining(const fs::path& executable) {
    fs::path macos = executable.parent_path();
    fs::path contents = macos.parent_path();
    fs::path bundle = contents.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
        bundle.extension() != ".app")
        return std::nullopt;
    return bundle;
}

} // namespace kalderis
