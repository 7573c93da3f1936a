#include "core/identity.h"

#include "platform/platform.h"
#include "texts/texts.h"

#include <algorithm>

namespace kalderis {

Identity readIdentity(const std::optional<Bundle>& mainBundle) {
    Identity identity;
    const std::string* model =
        mainBundle ? asText(mainBundle->infoValue("KALDERISModel")) : nullptr;
    identity.model = model ? *model : defaultModel;
    identity.product = productName(identity.model);
    const bool* installer =
        mainBundle ? asBoolean(mainBundle->infoValue("KALDERISInstaller")) : nullptr;
    identity.installerMode = installer && *installer;
    return identity;
}

std::string productName(const std::string& model) {
    return texts::fill(texts::product, {{"model", model}});
}

// The full Unicode lower-case mapping, without a language's special rules (final sigma included):
// "ΣΑΣ" becomes "σας", "İ" becomes "i̇". ASCII, every model the build knows, never asks the
// platform, whose mapping costs a library load; bytes that are not UTF-8 keep all but their ASCII
// letters.
std::string lowerCased(const std::string& text) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        if (auto lowered = platform::unicodeLowerCased(text))
            return *lowered;
    }
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string bundleIdentifier(const std::string& model, bool installer) {
    return "com.kalderis." + lowerCased(model) + (installer ? ".setup" : ".center");
}

std::string preferencesSuiteName(const std::string& model) {
    return "com.kalderis." + lowerCased(model) + ".settings";
}

} // namespace kalderis
