#pragma once

#include "platform/desktop.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kalderis {

// Where the Linux stand-ins for the macOS services find what they need.
struct QtDesktopSettings {
    // The folder that the package installer installs into.
    std::filesystem::path applicationsFolder = "/Applications";
    // The program that opens a .pkg, the stand-in for the system's package installer.
    std::filesystem::path packageInstaller;
    // Arguments given to the package installer before the target and the package.
    std::vector<std::string> packageInstallerArguments;
    // Programs tried in order for the printer settings; the first one found is started.
    std::vector<std::vector<std::string>> printerSettingsCommands = {
        {"system-config-printer"},
        {"gnome-control-center", "printers"},
        {"kcmshell6", "kcm_printer_manager"},
        {"kcmshell5", "kcm_printer_manager"},
    };
    // Where a device settings tool's menu entry and icon lie, which go when it goes to the Trash;
    // none are looked after when empty.
    std::filesystem::path dataFolder;
    // How long a move to the Trash may take before it is cancelled.
    std::chrono::milliseconds trashTimeLimit = std::chrono::seconds(10);
    // How long the desktop's end waits for a move to the Trash that is still running.
    std::chrono::milliseconds trashEndWait = std::chrono::seconds(3);
    // What runs a copy's own remover as administrator, with consent, where the user may not move
    // the copy: polkit's pkexec, found in PATH.
    std::vector<std::string> elevationCommand = {"pkexec"};
};

// The desktop services on Qt: alerts are message boxes, the timer is a QTimer, the Trash is the
// freedesktop.org Trash through GIO; opening a bundle starts its executable, a package goes to the
// package installer program. Made and ended on the main thread; work for the main thread, the
// recycle completion included, never runs after the desktop has ended. Each move to the Trash runs
// on a thread that the desktop owns; its end cancels the moves and waits a bounded time for them.
// A copy that the user may not move (one installed for everyone) is moved by its own remover,
// run as administrator through the elevation command, a child process that the desktop owns and
// answers on the main thread; the desktop's end stops a consent still asked for, and waits a
// bounded time for a remover at work.
class QtDesktop : public Desktop {
  public:
    class MainThreadGate;
    class TrashMove;
    class ElevatedMove;

    explicit QtDesktop(QtDesktopSettings settings);
    ~QtDesktop() override;
    QtDesktop(const QtDesktop&) = delete;
    QtDesktop& operator=(const QtDesktop&) = delete;

    bool openURL(const std::string& url) override;
    bool openPrinterSettings() override;
    void recycle(std::vector<std::filesystem::path> items, RecycleCompletion completion) override;
    int runAlert(const Alert& alert) override;
    std::unique_ptr<Timer> scheduleRepeatingTimer(double seconds,
                                                  std::function<void()> tick) override;
    void runOnMainThread(std::function<void()> work) override;
    void terminate(int exitStatus) override;

  private:
    bool openBundle(const std::filesystem::path& bundle);
    bool openPackage(const std::filesystem::path& package);
    // Joins the moves whose thread has returned.
    void removeEndedMoves();
    // Moves `item` with an administrator's consent, or answers why it cannot.
    void recycleElevated(const std::filesystem::path& item, RecycleCompletion completion);
    // Answers `error` from the event loop, as every move is answered.
    void answerLater(RecycleCompletion completion, std::optional<RecycleError> error);

    QtDesktopSettings settings_;
    std::shared_ptr<MainThreadGate> gate_;
    std::vector<std::unique_ptr<TrashMove>> moves_;
    std::vector<std::unique_ptr<ElevatedMove>> elevatedMoves_;
};

} // namespace kalderis
