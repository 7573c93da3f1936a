#include "app/app_delegate.h"
#include "install/installed_copy.h"

namespace kalderis {

void AppDelegate::openInstalled() {
    auto location = installedURL(system_, identity_);
    if (location && desktop_.openURL(location->string()))
        desktop_.terminate(0);
}

void AppDelegate::openSettings() {
    if (desktop_.openURL(printerSettingsLink))
        return;
    desktop_.runAlert({"打开打印设置", "请打开系统设置，选择“打印机与扫描仪”。", {}});
}

void AppDelegate::uninstall() {
    int response = desktop_.runAlert(
        {"卸载 " + identity_.product + "？", "设备软件将被移到废纸篓。", {"取消", "卸载"}});
    if (response != secondButtonResponse)
        return;
    std::filesystem::path location = system_.mainBundleURL();
    if (identity_.installerMode || location.extension() != ".app")
        return;
    auto bundle = system_.mainBundle();
    auto identifier = bundle ? bundle->identifier() : std::nullopt;
    if (!identifier || *identifier != bundleIdentifier(identity_.model, false))
        return;
    // The desktop calls the completion on the main thread and never after it has ended, which
    // the user may cause by quitting during the move: the completion holds nothing of the
    // delegate, which ends before the desktop, and ends the tool from the event loop.
    Desktop& desktop = desktop_;
    desktop_.recycle({location}, [&desktop](std::optional<std::string> error) {
        desktop.runOnMainThread([&desktop, error = std::move(error)] {
            if (error)
                desktop.showErrorAlert(*error);
            else
                desktop.terminate(0);
        });
    });
}

} // namespace kalderis
