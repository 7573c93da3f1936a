#pragma once

#include "texts/texts.h"

#include <optional>
#include <string>

namespace kalderis::texts {

// The settings that name a person's languages, as the environment holds them; nothing where a
// variable is not set.
struct LocaleSettings {
    // A colon-separated list of languages in the order of preference.
    std::optional<std::string> language;
    std::optional<std::string> lcAll;
    std::optional<std::string> lcMessages;
    std::optional<std::string> lang;
};

// The language of the texts, chosen as gettext chooses a catalogue: the locale of messages is the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty; the list in LANGUAGE comes
// before it, unless that locale is C or POSIX (C.UTF-8 is neither). The first entry that names
// English or Chinese wins; Chinese when none does.
Language chooseLanguage(const LocaleSettings& settings);

} // namespace kalderis::texts
