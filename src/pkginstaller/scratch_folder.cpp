#include "pkginstaller/scratch_folder.h"

#include "handles/folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using handles::Fd;

constexpr const char* kScratchMarker = ".installing-";
// Another installation holds the target's lock only while it sweeps, makes its scratch folder or
// swaps its copy into place: moments, not minutes.
constexpr auto kLockPatience = std::chrono::seconds(30);
constexpr auto kLockPoll = std::chrono::milliseconds(20);

} // namespace

TargetLock::TargetLock(int target, const std::string& targetPath, const InstallControl& control,
                       PackageError* error)
    : targetPath_(targetPath), lockPath_((fs::path(targetPath) / kTargetLockName).string()),
      control_(control), error_(error) {
    file_ = Fd(openat(target, kTargetLockName,
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat status {};
    if (!file_) {
        failWriting(errno, targetPath, lockPath_ + ": " + systemError(errno), error);
        return;
    }
    if (fstat(file_.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != geteuid()) {
        fail(error, Problem::UnsafeTarget,
             {targetPath, lockPath_, handles::ownerName(status.st_uid)},
             "the lock file is not this user's own");
        file_ = Fd();
    }
}

bool TargetLock::lock() {
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    while (flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return failWriting(errno, targetPath_, "flock: " + systemError(errno), error_);
        }
        if (control_.cancelled()) {
            return failCancelled(error_);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return fail(error_, Problem::Busy, {targetPath_},
                        "another installation holds " + lockPath_);
        }
        std::this_thread::sleep_for(kLockPoll);
    }
    return true;
}

void TargetLock::unlock() {
    flock(file_.get(), LOCK_UN);
}

ScratchFolder::ScratchFolder(int target, const std::string& bundleName) : target_(target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != sizeof random) {
            error_ = errno;
            return;
        }
        std::string name = "." + bundleName + kScratchMarker;
        for (const unsigned char byte : random) {
            name += "0123456789abcdef"[byte >> 4];
            name += "0123456789abcdef"[byte & 0xf];
        }
        if (mkdirat(target, name.c_str(), 0700) == 0) {
            name_ = name;
            break;
        }
        if (errno != EEXIST) {
            error_ = errno;
            return;
        }
    }
    folder_ = Fd(openat(target, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (name_.empty() || !folder_ || flock(folder_.get(), LOCK_EX | LOCK_NB) != 0) {
        error_ = name_.empty() ? EEXIST : errno;
    }
}
ScratchFolder::~ScratchFolder() {
    if (folder_ && !keep_) {
        handles::removeOpenedFolder(target_, name_, folder_.get(), nullptr);
    }
}

void removeAbandonedScratchFolders(int target, std::vector<std::string>* leftovers) {
    std::vector<std::string> names;
    handles::namesIn(target, &names);
    std::vector<std::pair<std::string, Fd>> abandoned;
    for (const std::string& name : names) {
        if (!name.starts_with('.') || name.find(kScratchMarker) == std::string::npos) {
            continue;
        }
        Fd held(openat(target, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (held && fstat(held.get(), &status) == 0 && status.st_uid == geteuid() &&
            flock(held.get(), LOCK_EX | LOCK_NB) == 0) {
            abandoned.emplace_back(name, std::move(held));
        }
    }
    for (const auto& [name, held] : abandoned) {
        std::string failed;
        if (const int error = handles::removeOpenedFolder(target, name, held.get(), &failed)) {
            leftovers->push_back(failed + ": " + systemError(error));
        }
    }
}

} // namespace kalderis
