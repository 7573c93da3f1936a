#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace kalderis::test {

// Another program holding the exclusive lock of `lockFile` (flock, as the preference store's
// writers take it) until told to let go: a forked child, which lets go when it ends too.
class LockHolder {
  public:
    explicit LockHolder(const std::filesystem::path& lockFile) {
        int ready[2];
        int letGo[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (::pipe2(letGo, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(letGo[1]);
            const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
                ::_exit(1);
            char byte = 1;
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(1);
            // Until the parent closes its end, or ends.
            while (::read(letGo[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(letGo[0]);
        letGo_ = letGo[1];
        char byte = 0;
        locked_ = child_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Whether the child holds the lock.
    bool locked() const { return locked_; }
    // The child lets go of the lock and ends.
    void release() {
        if (letGo_ >= 0)
            ::close(letGo_);
        letGo_ = -1;
        if (child_ > 0)
            ::waitpid(child_, nullptr, 0);
        child_ = -1;
    }

  private:
    pid_t child_ = -1;
    int letGo_ = -1;
    bool locked_ = false;
};

} // namespace kalderis::test
