/*
 * Tests the identity and its bundle in a fixed order and stops at the first failure, whose
 * numbered reason becomes the result line. The order matters, because the later tests dereference
 * the bundle that test 2 has shown to be present.
 */
#include "app/self_check.h"

#include <algorithm>

namespace kalderis {
namespace {

SelfCheckResult failed(std::string reason) {
    return {false, "self-check failed: " + std::move(reason)};
}

std::string inQuotes(const std::string& text) {
    return "\"" + text + "\"";
}

} // namespace

SelfCheckResult selfCheck(const Identity& identity, const std::optional<Bundle>& mainBundle) {
    if (std::find(supportedModels.begin(), supportedModels.end(), identity.model) ==
        supportedModels.end())
        return failed("test 1, model " + inQuotes(identity.model) + " is not a supported model");

    std::string expected = bundleIdentifier(identity.model, identity.installerMode);
    // A missing bundle and a bundle without an identifier both leave this empty, so getting past
    // the next check proves that mainBundle holds a value.
    std::optional<std::string> found = mainBundle ? mainBundle->identifier() : std::nullopt;
    if (!found)
        return failed("test 2, the bundle has no identifier, expected " + inQuotes(expected));
    if (*found != expected)
        return failed("test 2, bundle identifier " + inQuotes(*found) + ", expected " +
                      inQuotes(expected));

    const std::string* version = asText(mainBundle->infoValue("CFBundleVersion"));
    if (!version)
        return failed("test 3, CFBundleVersion is absent or not text, expected " +
                      inQuotes(requiredBundleVersion));
    // The comparison is on exact text, so "1.0" and "1.0.0" would differ.
    if (*version != requiredBundleVersion)
        return failed("test 3, CFBundleVersion " + inQuotes(*version) + ", expected " +
                      inQuotes(requiredBundleVersion));

    // Outside installer mode the resource is not looked up.
    if (identity.installerMode && !mainBundle->resource("Driver", "pkg"))
        return failed("test 4, the installer bundle has no resource Driver.pkg");

    return {true, "PASS " + identity.product + " " +
                      (identity.installerMode ? "installer" : "device-settings")};
}

} // namespace kalderis
