/*
 * Follows an installation from the setup window. When no current install is found, it shows page
 * 3, opens the bundled package and looks once a second until the install appears, then stores the
 * connection choice and shows page 4. An install found at the start leads straight to page 4.
 */
#include "app/app_delegate.h"
#include "install/installed_copy.h"

namespace kalderis {

void AppDelegate::startPackage() {
    if (currentInstallPresent(system_, identity_)) {
        alreadyInstalled = true;
        startedWithoutCurrentInstall = false;
        preferences_.setInteger(connection, connectionChoiceKey);
        page = 4;
        render();
        return;
    }
    alreadyInstalled = false;
    startedWithoutCurrentInstall = true;
    page = 3;
    render();
    openPackage();
    // Ends the timer of an earlier start before its handle is overwritten.
    if (timer)
        timer->invalidate();
    // The tick holds the delegate weakly: a tick that outlives it does nothing.
    timer = desktop_.scheduleRepeatingTimer(1.0, [weak = weak_from_this()] {
        if (auto delegate = weak.lock())
            delegate->checkInstalled();
    });
}

void AppDelegate::openPackage() {
    auto bundle = system_.mainBundle();
    auto package = bundle ? bundle->resource("Driver", "pkg") : std::nullopt;
    if (package && desktop_.openURL(package->string()))
        return;
    message = "无法打开安装文件，请重新打开此安装包。";
    render();
}

void AppDelegate::checkInstalled() {
    const bool present = currentInstallPresent(system_, identity_);
    // Keeps polling until there is a new install to report; the timer is stopped only below.
    if (!shouldReportNewInstallation(startedWithoutCurrentInstall, present))
        return;
    preferences_.setInteger(connection, connectionChoiceKey);
    if (timer)
        timer->invalidate();
    page = 4;
    render();
}

} // namespace kalderis
