#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalderis {

// A modal alert: the buttons in the order added; none added gives one default button.
struct Alert {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
    // Tells something (the information icon, as About does) rather than warning (the default).
    bool informational = false;
};

// The response code of the first button of an alert; the second answers one more.
constexpr int firstButtonResponse = 1000;
constexpr int secondButtonResponse = 1001;

// A repeating timer; no tick arrives after invalidate().
class Timer {
  public:
    virtual ~Timer() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};

// The printers-and-scanners pane of the system settings, named by its deep link.
inline const std::string printerSettingsLink =
    "x-apple.systempreferences:com.apple.Print-Scan-Settings.extension";

// The desktop services the application hands work to: the workspace, the Trash, alerts, the
// timer, the main thread and the end of the application.
class Desktop {
  public:
    using RecycleCompletion = std::function<void(std::optional<std::string> error)>;

    virtual ~Desktop() = default;
    // Opens a file, a bundle or a link with its default handler; true when that was accepted.
    virtual bool openURL(const std::string& url) = 0;
    // Moves the items to the Trash in the background, then calls `completion` once, on the main
    // thread; not at all when the desktop has ended by then.
    virtual void recycle(std::vector<std::filesystem::path> items,
                         RecycleCompletion completion) = 0;
    // Shows the alert and blocks until a button is chosen; answers its response code.
    virtual int runAlert(const Alert& alert) = 0;
    // Shows a modal alert describing the error.
    virtual void showErrorAlert(const std::string& error) = 0;
    // Ticks on the main thread every `seconds` until invalidated.
    virtual std::unique_ptr<Timer> scheduleRepeatingTimer(double seconds,
                                                          std::function<void()> tick) = 0;
    // Runs `work` later on the main thread.
    virtual void runOnMainThread(std::function<void()> work) = 0;
    // Ends the application from its event loop.
    virtual void terminate(int exitStatus = 0) = 0;
};

} // namespace kalderis
