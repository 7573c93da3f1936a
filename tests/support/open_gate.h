#pragma once

#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace kalderis::test {

// Holds every file opened in `folder` until released, as an on-access virus scanner does: the
// kernel's fanotify permission events, which need CAP_SYS_ADMIN. Pointed at the Trash's info
// folder, it holds GLib's move at its first write into the Trash, the move under way. Whatever it
// holds goes on when it ends.
class OpenGate {
  public:
    explicit OpenGate(const std::filesystem::path& folder)
        : fd_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY)) {
        if (fd_ >= 0 && ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD,
                                        AT_FDCWD, folder.c_str()) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        available_ = fd_ >= 0;
    }
    ~OpenGate() { release(); }
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    // False where the system gives no such gate: not root, or no fanotify.
    bool available() const { return available_; }
    // Whether an open is held now.
    bool holding() {
        collect();
        return !held_.empty();
    }
    // Lets the held opens go, and every later one.
    void release() {
        collect();
        for (int event : held_) {
            const fanotify_response allow{event, FAN_ALLOW};
            [[maybe_unused]] const ssize_t written = ::write(fd_, &allow, sizeof allow);
            ::close(event);
        }
        held_.clear();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    void collect() {
        if (fd_ < 0)
            return;
        alignas(fanotify_event_metadata) char buffer[4096];
        for (;;) {
            ssize_t count = ::read(fd_, buffer, sizeof buffer);
            if (count <= 0)
                return;
            for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
                 FAN_EVENT_OK(event, count); event = FAN_EVENT_NEXT(event, count)) {
                if (event->fd >= 0)
                    held_.push_back(event->fd);
            }
        }
    }

    int fd_;
    bool available_ = false;
    std::vector<int> held_;
};

} // namespace kalderis::test
