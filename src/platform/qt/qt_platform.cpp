#include "platform/linux/linux_system.h"
#include "platform/linux/menu_entry.h"
#include "platform/platform.h"
#include "platform/qt/qt_desktop.h"

namespace kalderis::platform {

std::unique_ptr<Desktop> makeDesktop(System& system) {
    QtDesktopSettings settings;
    settings.applicationsFolder = system.applicationsFolder();
    // The package installer is shipped beside the program, in the bundle's Contents/MacOS.
    settings.packageInstaller = runningExecutable().parent_path() / "kalderis-package-installer";
    settings.dataFolder = systemDataFolder;
    return std::make_unique<QtDesktop>(std::move(settings));
}

} // namespace kalderis::platform
