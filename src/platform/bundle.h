#pragma once

#include "platform/info_value.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kalderis {

// An application bundle on disk in the macOS layout: Name.app/Contents/Info.plist,
// Contents/MacOS/<CFBundleExecutable>, Contents/Resources/. The information is read once, when the
// bundle is opened; a missing, unreadable or malformed Info.plist gives a bundle with no
// information.
class Bundle {
  public:
    // Nothing when no folder exists at `location`.
    static std::optional<Bundle> open(const std::filesystem::path& location);

    std::optional<std::string> identifier() const;
    const InfoValue* infoValue(const std::string& key) const;
    // The file Contents/Resources/<name>.<extension>, when it exists.
    std::optional<std::filesystem::path> resource(const std::string& name,
                                                  const std::string& extension) const;
    // Contents/MacOS/<CFBundleExecutable>, when that key holds one plain file name.
    std::optional<std::filesystem::path> executableURL() const;

  private:
    Bundle(std::filesystem::path location, InfoDictionary information)
        : location_(std::move(location)), information_(std::move(information)) {}

    std::filesystem::path location_;
    InfoDictionary information_;
};

// A text that names exactly one entry of a folder: not empty, not "." or "..", no "/" and no NUL.
bool isPlainFileName(const std::string& name);

// The bundle whose Contents/MacOS/ folder holds `executable`, if the executable lies in one.
std::optional<std::filesystem::path> bundleContaining(const std::filesystem::path& executable);

} // namespace kalderis
