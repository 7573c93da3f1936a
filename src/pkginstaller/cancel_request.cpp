/*
 * Turns termination signals and, on request, the end of standard input into one process-wide flag
 * that the running work can poll. The signal handler and the watcher thread both only set it; a
 * pipe lets the destructor wake the thread.
 */
#include "pkginstaller/cancel_request.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace kalderis {
namespace {

// Set from a signal handler, so a lock-free atomic of static storage.
std::atomic<bool> cancelled = false;
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void cancelOnSignal(int) {
    cancelled = true;
}

} // namespace

CancelRequest::CancelRequest(bool onEndOfInput) {
    struct sigaction action {};
    action.sa_handler = cancelOnSignal;
    // The default action returns once a signal has been handled, so the next one of the same kind
    // ends the process.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    if (onEndOfInput && pipe2(wake_, O_CLOEXEC) == 0) {
        watcher_ = std::thread([this] { watchInput(); });
    }
}

CancelRequest::~CancelRequest() {
    if (watcher_.joinable()) {
        // Closing the write end makes poll() report a hang-up on the read end, which ends the
        // thread. The read end stays open until the join, since the thread still polls it.
        close(wake_[1]);
        watcher_.join();
        close(wake_[0]);
    }
}

const std::atomic<bool>* CancelRequest::flag() const {
    return &cancelled;
}

// Reads standard input away until it ends, or until the object goes.
void CancelRequest::watchInput() {
    pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    char ignored[512];
    while (true) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (watched[1].revents != 0) {
            return;
        }
        // Standard input that is not an open descriptor counts as ended.
        if (watched[0].revents & POLLNVAL) {
            cancelled = true;
            return;
        }
        // A hang-up can come with data still unread, so read() decides: only 0 or a lasting error
        // is the end.
        if (watched[0].revents != 0) {
            const ssize_t got = read(STDIN_FILENO, ignored, sizeof ignored);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                cancelled = true;
                return;
            }
        }
    }
}

} // namespace kalderis
