#pragma once

#include <atomic>
#include <thread>

namespace kalderis {

// What cancels an installation run without a window, for as long as the object lives: SIGTERM or
// SIGINT (a second one ends the program at once), and, when asked, the end of standard input.
// The window that starts an elevated run keeps the run's input open and closes it to stop the run,
// which no signal of the user's reaches once it runs as administrator. One at a time.
class CancelRequest {
  public:
    explicit CancelRequest(bool onEndOfInput);
    ~CancelRequest();
    CancelRequest(const CancelRequest&) = delete;
    CancelRequest& operator=(const CancelRequest&) = delete;

    // For InstallControl::cancel.
    const std::atomic<bool>* flag() const;

  private:
    void watchInput();

    int wake_[2] = {-1, -1};
    std::thread watcher_;
};

} // namespace kalderis
