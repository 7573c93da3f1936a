/*
 * Decides whether a usable copy of the device settings tool is in the applications folder.
 * currentInstallPresent takes the place from installedURL and applies its tests in turn, the first
 * failure ending it with false.
 */
#include "core/installed_copy.h"

namespace kalderis {

std::optional<std::filesystem::path> installedURL(System& system, const Identity& identity) {
    std::string name = identity.product + ".app";
    if (!isPlainFileName(name))
        return std::nullopt;
    return system.applicationsFolder() / name;
}

bool currentInstallPresent(System& system, const Identity& identity) {
    auto location = installedURL(system, identity);
    if (!location)
        return false;
    auto bundle = system.bundleAt(*location);
    if (!bundle)
        return false;
    auto identifier = bundle->identifier();
    if (!identifier || *identifier != bundleIdentifier(identity, false))
        return false;
    auto version = asText(bundle->infoValue("CFBundleVersion"));
    // An older copy, say with version "1", counts as not installed, so that startPackage still
    // opens the package.
    if (!version || *version != requiredBundleVersion)
        return false;
    auto executable = bundle->executableURL();
    return executable && system.isExecutableFile(*executable);
}

bool shouldReportNewInstallation(bool startedWithoutCurrentInstall, bool currentInstallPresent) {
    return startedWithoutCurrentInstall && currentInstallPresent;
}

} // namespace kalderis
