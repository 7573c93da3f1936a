#pragma once

#include "platform/desktop.h"
#include "platform/system.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The one place where the programs get their platform services. The build chooses the folders
// that implement it: platform/linux/ for the system, platform/qt/ for the desktop.
namespace kalderis::platform {

// The system services of the running program, or the one line that says why there are none.
struct MadeSystem {
    std::unique_ptr<System> system;
    std::string error;
};
MadeSystem makeSystem();

// Where the running program looks for the desktop library, in order: inside its bundle first,
// then beside it in a build folder.
std::vector<std::filesystem::path> desktopLibraryCandidates();

// The desktop services for an application that runs on `system`: the workspace, the Trash,
// alerts, the timer. Made and ended on the main thread, with the application object running.
std::unique_ptr<Desktop> makeDesktop(System& system);

} // namespace kalderis::platform
