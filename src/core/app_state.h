#pragma once

#include <cstdint>
#include <string>

namespace kalderis {

// The installer's five steps, in the order they are shown.
enum class Step : std::int64_t { welcome, connection, confirm, installing, done };
inline constexpr std::int64_t stepCount = 5;

// Everything that decides what the window shows, as a plain value: the screens are drawn from it
// alone, and the actions are its only writers.
struct AppState {
    Step page = Step::welcome;
    // The chosen connection: 0 USB, 1 network, 2 configure later.
    std::int64_t connection = 2;
    // The device settings tool's tab; a value outside 0 to 2 selects none.
    std::int64_t tab = 0;
    // One status or error line; empty when there is none.
    std::string message{};
    bool startedWithoutCurrentInstall = false;
    bool alreadyInstalled = false;

    bool operator==(const AppState&) const = default;
};

// What a control sends when it is used. selectConnection and selectTab carry the chosen index.
enum class Action {
    next,
    previous,
    selectConnection,
    selectTab,
    save,
    close,
    about,
    startPackage,
    openPackage,
    openInstalled,
    openSettings,
    uninstall,
};

} // namespace kalderis
