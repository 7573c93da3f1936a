#pragma once

#include "core/identity.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/preferences_file.h"
#include "platform/platform.h"
#include "support/bundle_fixture.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <memory>
#include <string>

namespace kalderis::test {

// The real system services on temporary folders: the main bundle is a bundle of `model` written
// for the test; the applications and preferences folders are empty folders.
struct AppFolders {
    explicit AppFolders(bool installer, const std::string& model = "R460");

    TempFolder folder;
    std::filesystem::path bundle;
    // The bundle's program, the running program as the system sees it.
    std::filesystem::path executable;
    std::filesystem::path applications;
    std::unique_ptr<LinuxSystem> system;
    std::unique_ptr<PreferencesFile> preferences;
};

// Writes the current device settings tool of `model` into `applications`.
std::filesystem::path installCurrentCopy(const std::filesystem::path& applications,
                                         const std::string& model = "R460");

} // namespace kalderis::test
