#pragma once

#include "core/application.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/preferences_file.h"
#include "support/bundle_fixture.h"
#include "support/fake_desktop.h"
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

// The application without a window, as the desktop would hold it, on the folders above with a
// fake desktop, and a count of the renders it asked for.
class CoreFixture : public AppFolders {
  public:
    explicit CoreFixture(bool installer, const std::string& model = "R460");

    Application& application() { return *application_; }
    AppState& state() { return application_->state; }
    // Ends the application while the rest of the fixture stays.
    void destroyApplication() { application_.reset(); }
    std::optional<InfoValue> storedChoice() {
        return preferences->objectForKey("connectionChoice");
    }

    FakeDesktop desktop;
    int renders = 0;

  private:
    std::shared_ptr<Application> application_;
};

// Writes the current device settings tool of `model` into `applications`.
std::filesystem::path installCurrentCopy(const std::filesystem::path& applications,
                                         const std::string& model = "R460");

} // namespace kalderis::test
