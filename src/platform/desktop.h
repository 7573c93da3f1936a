#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalderis {

// A modal alert with its buttons in the order added.
struct Alert {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
    // Tells something (the information icon, as About does) rather than warning (the default).
    bool informational = false;

    bool operator==(const Alert&) const = default;
};

// The response code of the first button of an alert; the second answers one more.
constexpr int firstButtonResponse = 1000;
constexpr int secondButtonResponse = 1001;

// Why a move to the Trash failed; the application words it. The reasons are numbered: the
// elevated remover reports one by its number.
struct RecycleError {
    enum class Reason {
        // The system's Trash service cannot be reached.
        noTrashService = 1,
        // The user's home folder, and with it the Trash, cannot be found.
        noHomeFolder = 2,
        // The system refused the move.
        refused = 3,
        // The move was cancelled at the time limit, before it began.
        tooSlow = 4,
        // Only an administrator may move it, and no consent can be asked for here.
        needsAdministrator = 5,
        // Only an administrator may move it, and the copy has no remover to run with consent.
        noRemover = 6,
        // The person dismissed the administrator's consent dialog.
        consentRefused = 7,
        // The administrator's consent was refused, or no program could ask for it.
        notAuthorized = 8,
        // The item lies on a read-only file system.
        readOnly = 9,
        // The item and the Trash it would go to lie on different file systems.
        otherFileSystem = 10,
        // Someone other than the administrator may change the item or a folder above it, so not
        // even an administrator's consent moves it.
        unsafeLocation = 11,
        // The user's Trash on the item's disk is not the user's own folder.
        trashUnusable = 12,
    };
    Reason reason = Reason::refused;
    // The file name of the item that was not moved.
    std::string item;
    // A command that finishes the removal where the person cannot: run in a terminal, or by an
    // administrator; empty when there is none.
    std::string command{};

    bool operator==(const RecycleError&) const = default;
};

// A repeating timer; no tick arrives after invalidate().
class Timer {
  public:
    virtual ~Timer() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};

// The desktop services the application hands work to: the workspace, the Trash, alerts, the
// timer, the main thread and the end of the application.
class Desktop {
  public:
    using RecycleCompletion = std::function<void(std::optional<RecycleError> error)>;

    virtual ~Desktop() = default;
    // Opens a file or a bundle with its default handler; true when that was accepted.
    virtual bool openURL(const std::string& url) = 0;
    // Opens the system's printer settings; true when they were started.
    virtual bool openPrinterSettings() = 0;
    // Moves the items to the Trash in the background, then calls `completion` once, on the main
    // thread, with what became of the move; not at all when the desktop has ended by then. An item
    // the user may not move (a copy installed for everyone) is moved with an administrator's
    // consent where the platform can ask for it.
    virtual void recycle(std::vector<std::filesystem::path> items,
                         RecycleCompletion completion) = 0;
    // Shows the alert and blocks until a button is chosen; answers its response code.
    virtual int runAlert(const Alert& alert) = 0;
    // Ticks on the main thread every `seconds` until invalidated.
    virtual std::unique_ptr<Timer> scheduleRepeatingTimer(double seconds,
                                                          std::function<void()> tick) = 0;
    // Runs `work` later on the main thread; may be called from any thread.
    virtual void runOnMainThread(std::function<void()> work) = 0;
    // Ends the application from its event loop.
    virtual void terminate(int exitStatus = 0) = 0;
};

} // namespace kalderis
