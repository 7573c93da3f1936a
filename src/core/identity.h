#pragma once

#include "platform/bundle.h"

#include <array>
#include <optional>
#include <string>

namespace kalderis {

// The product identity, fixed once at start-up from the bundle information.
struct Identity {
    std::string model;
    std::string product;
    bool installerMode = false;

    bool operator==(const Identity&) const = default;
};

inline const std::string defaultModel = "R460";
inline const std::array<std::string, 3> supportedModels = {"R460", "T580", "V690"};
inline const std::string requiredBundleVersion = "2";
inline const std::string connectionChoiceKey = "connectionChoice";

// The product of a model: the brand word, one space and the model.
std::string productName(const std::string& model);

// Reads KALDERISModel and KALDERISInstaller; absent values or values of another type give the
// defaults, as does a program without a bundle.
Identity readIdentity(const std::optional<Bundle>& mainBundle);

// The model part of identifiers and the suite name: the model in lower case, by the full Unicode
// mapping.
std::string lowerCased(const std::string& text);
std::string bundleIdentifier(const std::string& model, bool installer);
std::string preferencesSuiteName(const std::string& model);

} // namespace kalderis
