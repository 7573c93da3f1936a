#include "core/identity.h"

#include "texts/texts.h"

#include <dlfcn.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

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

namespace {

#define KALDERIS_NAME_OF(function) KALDERIS_QUOTED(function)
#define KALDERIS_QUOTED(function) #function

// ICU's case mapping, loaded the first time a model outside ASCII needs it: linked to the
// program, the library's loading would slow every start, the self-check's included.
struct UnicodeLowering {
    decltype(&u_strFromUTF8) fromUtf8 = nullptr;
    decltype(&u_strToLower) toLower = nullptr;
    decltype(&u_strToUTF8) toUtf8 = nullptr;

    static const UnicodeLowering& get() {
        static const UnicodeLowering loaded = [] {
            UnicodeLowering functions;
            void* library = dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
            if (library) {
                functions.fromUtf8 = reinterpret_cast<decltype(&u_strFromUTF8)>(
                    dlsym(library, KALDERIS_NAME_OF(u_strFromUTF8)));
                functions.toLower = reinterpret_cast<decltype(&u_strToLower)>(
                    dlsym(library, KALDERIS_NAME_OF(u_strToLower)));
                functions.toUtf8 = reinterpret_cast<decltype(&u_strToUTF8)>(
                    dlsym(library, KALDERIS_NAME_OF(u_strToUTF8)));
            }
            return functions;
        }();
        return loaded;
    }

    // Nothing when the text is not UTF-8 or the library is missing.
    std::optional<std::string> lower(const std::string& text) const {
        if (!fromUtf8 || !toLower || !toUtf8)
            return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        std::vector<UChar> utf16(text.size() + 1);
        int32_t length = 0;
        fromUtf8(utf16.data(), static_cast<int32_t>(utf16.size()), &length, text.data(),
                 static_cast<int32_t>(text.size()), &status);
        if (U_FAILURE(status))
            return std::nullopt;
        // A full mapping at most triples a text's length.
        std::vector<UChar> lowered(static_cast<std::size_t>(length) * 3 + 1);
        const int32_t loweredLength = toLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                              utf16.data(), length, "", &status);
        std::string result(static_cast<std::size_t>(loweredLength) * 3 + 1, '\0');
        int32_t resultLength = 0;
        toUtf8(result.data(), static_cast<int32_t>(result.size()), &resultLength, lowered.data(),
               loweredLength, &status);
        if (U_FAILURE(status))
            return std::nullopt;
        result.resize(static_cast<std::size_t>(resultLength));
        return result;
    }
};

} // namespace

// The full Unicode lower-case mapping, without a language's special rules (final sigma included):
// "ΣΑΣ" becomes "σας", "İ" becomes "i̇". ASCII, every model the build knows, never reaches ICU;
// bytes that are not UTF-8 keep all but their ASCII letters.
std::string lowerCased(const std::string& text) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        if (auto lowered = UnicodeLowering::get().lower(text))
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
