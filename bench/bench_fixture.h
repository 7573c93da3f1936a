#pragma once

#include <filesystem>

namespace kalderis::bench {

// Lays out Name.app at `location` with the Info.plist that the build writes for the installer or
// the device settings tool, an executable Contents/MacOS/kalderis and, for the installer,
// Contents/Resources/Driver.pkg; answers the executable's path.
std::filesystem::path writeBundle(const std::filesystem::path& location, bool installer);

// The resident set size of this process now, in KiB.
long residentKiB();

} // namespace kalderis::bench
