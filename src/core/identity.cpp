#include "core/identity.h"

#include "texts/texts.h"

#include <algorithm>

namespace kalderis {

Identity identityOf(const std::string& model, bool installerMode, UnicodeLowerCasing unicode) {
    return {model, productName(model), installerMode, lowerCased(model, unicode)};
}

Identity readIdentity(const std::optional<Bundle>& mainBundle, UnicodeLowerCasing unicode) {
    const std::string* model =
        mainBundle ? asText(mainBundle->infoValue("KALDERISModel")) : nullptr;
    const bool* installer =
        mainBundle ? asBoolean(mainBundle->infoValue("KALDERISInstaller")) : nullptr;
    return identityOf(model ? *model : defaultModel, installer && *installer, unicode);
}

std::string productName(const std::string& model) {
    return texts::fill(texts::product, {{"model", model}});
}

// Without a language's special rules (final sigma included): "ΣΑΣ" becomes "σας", "İ" becomes
// "i̇". ASCII, every model the build knows, never asks for the mapping, which costs a library
// load; bytes that are not UTF-8 keep all but their ASCII letters.
std::string lowerCased(const std::string& text, UnicodeLowerCasing unicode) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii && unicode) {
        if (auto lowered = unicode(text))
            return *lowered;
    }
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string bundleIdentifier(const Identity& identity, bool installer) {
    return "com.kalderis." + identity.lowerModel + (installer ? ".setup" : ".center");
}

std::string preferencesSuiteName(const Identity& identity) {
    return "com.kalderis." + identity.lowerModel + ".settings";
}

} // namespace kalderis
