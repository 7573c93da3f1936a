#pragma once

#include "platform/info_value.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace kalderis {

// A text that names exactly one entry of a folder: not empty, not "." or "..", no "/" and no NUL.
inline bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// An application bundle on disk in the macOS layout: Name.app/Contents/Info.plist,
// Contents/MacOS/<CFBundleExecutable>, Contents/Resources/. The information is read once, when the
// bundle is opened; a missing, unreadable or malformed Info.plist gives a bundle with no
// information. Opening is the platform's; what a bundle answers once open is the same everywhere.
class Bundle {
  public:
    // Nothing when no folder exists at `location`.
    static std::optional<Bundle> open(const std::filesystem::path& location);

    std::optional<std::string> identifier() const {
        if (auto text = asText(infoValue("CFBundleIdentifier")))
            return *text;
        return std::nullopt;
    }
    const InfoValue* infoValue(const std::string& key) const {
        auto found = information_.find(key);
        return found == information_.end() ? nullptr : &found->second;
    }
    // The file Contents/Resources/<name>.<extension>, when it exists.
    std::optional<std::filesystem::path> resource(const std::string& name,
                                                  const std::string& extension) const {
        std::string fileName = name + "." + extension;
        if (!isPlainFileName(fileName))
            return std::nullopt;
        std::filesystem::path file = location_ / "Contents" / "Resources" / fileName;
        std::error_code error;
        if (!std::filesystem::exists(file, error))
            return std::nullopt;
        return file;
    }
    // Contents/MacOS/<CFBundleExecutable>, when that key holds one plain file name.
    std::optional<std::filesystem::path> executableURL() const {
        auto name = asText(infoValue("CFBundleExecutable"));
        if (!name || !isPlainFileName(*name))
            return std::nullopt;
        return location_ / "Contents" / "MacOS" / *name;
    }

  private:
    Bundle(std::filesystem::path location, InfoDictionary information)
        : location_(std::move(location)), information_(std::move(information)) {}

    std::filesystem::path location_;
    InfoDictionary information_;
};

// The bundle whose Contents/MacOS/ folder holds `executable`, if the executable lies in one.
inline std::optional<std::filesystem::path>
bundleContaining(const std::filesystem::path& executable) {
    std::filesystem::path macos = executable.parent_path();
    std::filesystem::path contents = macos.parent_path();
    std::filesystem::path bundle = contents.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
        bundle.extension() != ".app")
        return std::nullopt;
    return bundle;
}

} // namespace kalderis
