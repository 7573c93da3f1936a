/*
 * Builds on disk what the core tests work on: a bundle of the model with its program, an empty
 * applications folder, and system and preferences objects pointed into the same temporary folder.
 * A further bundle can be written into any applications folder.
 */
#include "support/core_fixture.h"

namespace kalderis::test {
namespace fs = std::filesystem;

AppFolders::AppFolders(bool installer, const std::string& model) {
    bundle = folder / "bundles" / ("KALDERIS " + model + (installer ? " Installer.app" : ".app"));
    BundleSpec spec;
    spec.info = standardInfo(model, installer);
    spec.driverPackage = installer;
    executable = writeBundle(bundle, spec);
    applications = folder / "Applications";
    fs::create_directories(applications);
    system = std::make_unique<LinuxSystem>(executable, applications, folder / "config");
    // Lies in the config folder given to the system above, under a name that depends on the model
    // and the installer flag.
    preferences = std::make_unique<PreferencesFile>(
        folder / "config" /
        (preferencesSuiteName(identityOf(model, installer, platform::unicodeLowerCased)) +
         ".plist"));
}

fs::path installCurrentCopy(const fs::path& applications, const std::string& model) {
    fs::path location = applications / ("KALDERIS " + model + ".app");
    BundleSpec spec;
    spec.info = standardInfo(model, false);
    writeBundle(location, spec);
    return location;
}

} // namespace kalderis::test
