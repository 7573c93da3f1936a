#include "platform/linux/files.h"

#include "handles/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kalderis {

int replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                          mode_t mode) {
    std::string temporary = target.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    bool written = ::fchmod(fd, mode) == 0;
    while (written && !bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        if (written)
            bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    written = written && ::fsync(fd) == 0;
    int error = written ? 0 : (errno != 0 ? errno : EIO);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.c_str());
    return error;
}

namespace {

int writeWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return 0;
}

// Writes to a descriptor opened on a FIFO or a character device, waiting for it as a write does.
int writeToStream(int fd, std::string_view bytes) {
    const int flags = ::fcntl(fd, F_GETFL);
    int error = flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? errno : 0;
    if (error == 0)
        error = writeWhole(fd, bytes);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

bool isStream(const struct stat& status) {
    return S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode);
}

// What a link of root's or this user's leads to: a stream is written to where it is; a regular
// file is written in place, as the link's owner asked. Anything else is refused.
int writeThroughOwnLink(const std::filesystem::path& target, std::string_view bytes) {
    const int link = ::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0)
        return errno;
    struct stat status {};
    const bool own = ::fstatat(link, "", &status, AT_EMPTY_PATH) == 0 && S_ISLNK(status.st_mode) &&
                     (status.st_uid == 0 || status.st_uid == ::geteuid());
    ::close(link);
    if (!own)
        return ELOOP;
    // Whatever the link leads to is looked at through one descriptor, then opened again through
    // that descriptor, so that the name cannot change between the look and the write.
    const int reached = ::open(target.c_str(), O_PATH | O_CLOEXEC);
    if (reached < 0)
        return errno;
    int error = ::fstat(reached, &status) == 0 ? 0 : errno;
    if (error == 0 && !isStream(status) && !S_ISREG(status.st_mode))
        error = EINVAL;
    int fd = -1;
    if (error == 0) {
        const std::string again = "/proc/self/fd/" + std::to_string(reached);
        fd = ::open(again.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                       (S_ISREG(status.st_mode) ? O_TRUNC : 0));
        error = fd < 0 ? errno : 0;
    }
    ::close(reached);
    return error != 0 ? error : writeToStream(fd, bytes);
}

} // namespace

bool onlyRootMayChange(const std::filesystem::path& folder) {
    handles::Refusal refusal;
    // A missing folder is made below root's own folders.
    return handles::openTrustedFolder(folder.string(), &refusal, handles::Links::refuse) ||
           refusal.error == ENOENT;
}

int writeOutputFile(const std::filesystem::path& target, std::string_view bytes) {
    // One open that follows no link and neither waits for a FIFO's reader nor takes a terminal;
    // the descriptor then says what was opened.
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    mode_t mode = 0644;
    if (fd >= 0) {
        struct stat status {};
        if (::fstat(fd, &status) != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (isStream(status))
            return writeToStream(fd, bytes);
        ::close(fd);
        if (S_ISBLK(status.st_mode))
            return EINVAL;
        if (S_ISREG(status.st_mode))
            mode = status.st_mode & 0777;
    } else if (errno == ELOOP) {
        if (const int error = writeThroughOwnLink(target, bytes); error != ELOOP)
            return error;
    } else if (errno == EACCES) {
        // A file this user may not write is still replaced where the folder allows it; it keeps
        // its permission bits, read from the name itself, never through a link.
        struct stat status {};
        if (::lstat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            mode = status.st_mode & 0777;
    } else if (errno != ENOENT) {
        return errno;
    }
    return replaceFileAtomically(target, bytes, mode);
}

} // namespace kalderis
