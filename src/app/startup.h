#pragma once

#include "core/identity.h"
#include "platform/preferences.h"
#include "platform/system.h"

#include <string>
#include <vector>

namespace kalderis {

// What the entry point hands to the desktop application once the identity is fixed.
struct StartupContext {
    Identity identity;
    System* system = nullptr;
    Preferences* preferences = nullptr;
    std::vector<std::string> arguments;
};

// The function that the desktop library exports; it runs the event loop and answers the exit
// status.
using RunDesktopFunction = int (*)(int argc, char** argv, StartupContext* context);
inline constexpr const char* runDesktopSymbol = "kalderis_run_desktop";

} // namespace kalderis
