#include "texts/language.h"

#include <string_view>

namespace kalderis::texts {
namespace {

// The language part of a locale name: "en" of "en_GB.UTF-8@euro".
std::string_view languagePart(std::string_view name) {
    return name.substr(0, name.find_first_of("_.@"));
}

// Without a locale the C library runs in C, where LANGUAGE is not read either. C.UTF-8 is a
// locale of its own, as for the C library, where LANGUAGE is read.
bool isCLocale(std::string_view name) {
    return name.empty() || name == "C" || name == "POSIX";
}

std::optional<Language> named(std::string_view name) {
    const std::string_view part = languagePart(name);
    if (part == "en")
        return Language::english;
    if (part == "zh")
        return Language::chinese;
    return std::nullopt;
}

} // namespace

Language chooseLanguage(const LocaleSettings& settings) {
    std::string_view locale;
    for (const auto* setting : {&settings.lcAll, &settings.lcMessages, &settings.lang}) {
        if (*setting && !(*setting)->empty()) {
            locale = **setting;
            break;
        }
    }
    if (isCLocale(locale))
        return Language::chinese;
    std::string_view list = settings.language ? std::string_view(*settings.language) : "";
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        if (const auto language = named(list.substr(0, colon)))
            return *language;
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return named(locale).value_or(Language::chinese);
}

} // namespace kalderis::texts
