#include "platform/platform.h"

#include <dlfcn.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

namespace kalderis::platform {
namespace {

#define KALDERIS_NAME_OF(function) KALDERIS_QUOTED(function)
#define KALDERIS_QUOTED(function) #function

// ICU's case mapping, loaded the first time it is asked for: linked to the program, the library's
// loading would slow every start, the self-check's included. ICU's headers rename each function
// after the library's version, the one the build saw; the macros above quote the renamed one.
struct IcuLowering {
    decltype(&u_strFromUTF8) fromUtf8 = nullptr;
    decltype(&u_strToLower) toLower = nullptr;
    decltype(&u_strToUTF8) toUtf8 = nullptr;

    static const IcuLowering& get() {
        static const IcuLowering loaded = [] {
            IcuLowering functions;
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

std::optional<std::string> unicodeLowerCased(const std::string& text) {
    return IcuLowering::get().lower(text);
}

} // namespace kalderis::platform
