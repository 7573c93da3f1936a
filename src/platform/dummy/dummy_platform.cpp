// The system services of a platform that has none: every service answers that it is not
// available, with the error value its neutral interface already has.
#include "platform/bundle.h"
#include "platform/platform.h"

namespace kalderis {

std::optional<Bundle> Bundle::open(const std::filesystem::path&) {
    return std::nullopt;
}

} // namespace kalderis

namespace kalderis::platform {

MadeSystem makeSystem() {
    return {nullptr, "no system services: this build's platform is the dummy"};
}

// Without preferences to read, the first language.
texts::Language preferredLanguage() {
    return texts::Language::chinese;
}

std::vector<std::filesystem::path> desktopLibraryCandidates() {
    return {};
}

std::optional<std::string> unicodeLowerCased(const std::string&) {
    return std::nullopt;
}

std::optional<std::string> addToApplicationMenu(const std::filesystem::path&,
                                                const LocalizedText&) {
    return "no application menu: this build's platform is the dummy";
}

std::function<void()> applicationMenuRemoval(const std::filesystem::path&) {
    return [] {};
}

} // namespace kalderis::platform
