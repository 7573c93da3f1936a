#pragma once

#include "core/models.h"
#include "platform/bundle.h"
#include "texts/texts.h"

#include <optional>
#include <string>

namespace kalderis {

// The product identity, fixed once at start-up from the bundle information.
struct Identity {
    std::string model;
    std::string product;
    bool installerMode = false;
    // The model as identifiers and the suite name spell it: lower-cased at start-up, so that
    // nothing after it needs the platform's Unicode mapping.
    std::string lowerModel;
    // The language of every text the program shows and says, as the platform found it at launch.
    texts::Language language = texts::Language::chinese;

    bool operator==(const Identity&) const = default;
};

inline const std::string defaultModel = "R460";
inline const std::string requiredBundleVersion = "2";
inline const std::string connectionChoiceKey = "connectionChoice";

// The platform's full Unicode lower-case mapping (platform::unicodeLowerCased): nothing when the
// text is not UTF-8 or the mapping cannot be had.
using UnicodeLowerCasing = std::optional<std::string> (*)(const std::string& text);

// The product of a model: the brand word, one space and the model.
std::string productName(const std::string& model);

// The identity of `model`, whose lower-case spelling `unicode` gives when it is outside ASCII.
Identity identityOf(const std::string& model, bool installerMode, UnicodeLowerCasing unicode);

// Reads KALDERISModel and KALDERISInstaller; absent values or values of another type give the
// defaults, as does a program without a bundle.
Identity readIdentity(const std::optional<Bundle>& mainBundle, UnicodeLowerCasing unicode);

// The model part of identifiers and the suite name: the text in lower case, by the full Unicode
// mapping that `unicode` gives, which ASCII never asks for; without a mapping only the ASCII
// letters are lowered.
std::string lowerCased(const std::string& text, UnicodeLowerCasing unicode);
std::string bundleIdentifier(const Identity& identity, bool installer);
std::string preferencesSuiteName(const Identity& identity);

} // namespace kalderis
