#pragma once

#include "platform/desktop.h"
#include "platform/single_instance.h"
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

// The one running copy of the bundle at `bundleLocation` for this user: a later start of the same
// bundle asks the running copy to come forward instead, and waits for its answer with the events
// handled, for a few seconds at most. Made on the main thread, with the application object
// running, before any window.
std::unique_ptr<SingleInstance> makeSingleInstance(const std::string& bundleIdentifier,
                                                   const std::filesystem::path& bundleLocation);

} // namespace kalderis::platform
