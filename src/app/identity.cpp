/*
 * Derives the identity from the bundle's information and builds the bundle identifier and
 * preferences suite name from the model. Without a bundle, the default model applies and installer
 * mode is off.
 */
#include "app/identity.h"

namespace kalderis {

Identity readIdentity(const std::optional<Bundle>& mainBundle) {
    Identity identity;
    const std::string* model =
        mainBundle ? asText(mainBundle->infoValue("KALDERISModel")) : nullptr;
    identity.model = model ? *model : defaultModel;
    identity.product = "KALDERIS " + identity.model;
    const bool* installer =
        mainBundle ? asBoolean(mainBundle->infoValue("KALDERISInstaller")) : nullptr;
    identity.installerMode = installer && *installer;
    return identity;
}

std::string lowerCased(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        // Only ASCII capitals change, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string bundleIdentifier(const std::string& model, bool installer) {
    // Model "AB1" gives "com.kalderis.ab1.setup" for the installer, otherwise
    // "com.kalderis.ab1.center".
    return "com.kalderis." + lowerCased(model) + (installer ? ".setup" : ".center");
}

std::string preferencesSuiteName(const std::string& model) {
    return "com.kalderis." + lowerCased(model) + ".settings";
}

} // namespace kalderis
