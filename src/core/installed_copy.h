#pragma once

#include "core/identity.h"
#include "platform/system.h"

#include <filesystem>
#include <optional>

namespace kalderis {

// Where the device settings tool of this model is installed: <applications>/<product>.app.
// Nothing when the product name would not be one plain file name there.
std::optional<std::filesystem::path> installedURL(System& system, const Identity& identity);

// Whether the current device settings tool of this model is installed: the bundle at
// installedURL carries the "center" identifier of this model, CFBundleVersion "2" as text, and an
// executable file. Read anew on every call.
bool currentInstallPresent(System& system, const Identity& identity);

bool shouldReportNewInstallation(bool startedWithoutCurrentInstall, bool currentInstallPresent);

} // namespace kalderis
