/*
 * Tests a build against its own bundle and gives one verdict line. selfCheck runs its numbered
 * tests in order and stops at the first that fails, so later tests can rely on earlier ones;
 * failed adds the common prefix, and inQuotes keeps the values named in a failure on one line.
 */
#include "core/self_check.h"

#include <algorithm>
#include <cstdio>

namespace kalderis {
namespace {

SelfCheckResult failed(std::string reason) {
    return {false, "self-check failed: " + std::move(reason)};
}

// Control characters in a value are written as escapes: the failure stays one line, and a value
// cannot forge a verdict line of its own.
std::string inQuotes(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        // As a signed char, a UTF-8 byte such as 0xc3 would be negative, count as below 0x20 and
        // be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            // Room for the backslash, the x, two digits and the closing null: a line feed becomes
            // \x0a.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

} // namespace

SelfCheckResult selfCheck(const Identity& identity, const std::optional<Bundle>& mainBundle) {
    if (std::find(supportedModels.begin(), supportedModels.end(), identity.model) ==
        supportedModels.end())
        return failed("test 1, model " + inQuotes(identity.model) + " is not a supported model");

    std::string expected = bundleIdentifier(identity, identity.installerMode);
    std::optional<std::string> found = mainBundle ? mainBundle->identifier() : std::nullopt;
    if (!found)
        return failed("test 2, the bundle has no identifier, expected " + inQuotes(expected));
    if (*found != expected)
        return failed("test 2, bundle identifier " + inQuotes(*found) + ", expected " +
                      inQuotes(expected));

    // Test 2 has passed, so mainBundle holds a bundle and may be dereferenced here and below.
    const std::string* version = asText(mainBundle->infoValue("CFBundleVersion"));
    if (!version)
        return failed("test 3, CFBundleVersion is absent or not text, expected " +
                      inQuotes(requiredBundleVersion));
    if (*version != requiredBundleVersion)
        return failed("test 3, CFBundleVersion " + inQuotes(*version) + ", expected " +
                      inQuotes(requiredBundleVersion));

    if (identity.installerMode && !mainBundle->resource("Driver", "pkg"))
        return failed("test 4, the installer bundle has no resource Driver.pkg");

    return {true, "PASS " + identity.product + " " +
                      (identity.installerMode ? "installer" : "device-settings")};
}

} // namespace kalderis
