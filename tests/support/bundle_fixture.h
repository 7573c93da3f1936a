#pragma once

#include "platform/info_value.h"
#include "support/files.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kalderis::test {

// The programs that the build made, for bundles that tests lay out themselves.
std::filesystem::path builtExecutable();
std::filesystem::path builtDesktopLibrary();
std::filesystem::path builtPackageInstaller();
// The bundles that the build assembled for the default model.
std::filesystem::path builtDeviceBundle();
std::filesystem::path builtInstallerBundle();

// The Info.plist of a bundle as the build writes it for `model`.
InfoDictionary standardInfo(const std::string& model, bool installer);

enum class PlistFormat { xml, binary };

// `info` as an XML property list, in the form that Xcode writes; values of another kind are left
// out.
std::string xmlPropertyList(const InfoDictionary& info);

// The same property list in the binary format.
std::string toBinaryPropertyList(const std::string& xml);

// How a test bundle is laid out.
struct BundleSpec {
    InfoDictionary info;
    PlistFormat format = PlistFormat::xml;
    // Raw bytes written as Info.plist instead of `info`, for malformed files.
    std::optional<std::string> rawInfo;
    // Copy the real program and desktop library into Contents/MacOS and Contents/Frameworks;
    // otherwise the executable named by CFBundleExecutable is a small script.
    bool realProgram = false;
    bool executable = true;
    bool driverPackage = false;
};

// Writes the bundle at `location` (a Name.app folder) and answers the path of its executable
// file, Contents/MacOS/<CFBundleExecutable or "kalderis">.
std::filesystem::path writeBundle(const std::filesystem::path& location, const BundleSpec& spec);

} // namespace kalderis::test
