#include "platform/linux/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace kalderis {

SmallFile readSmallFile(const std::filesystem::path& file, std::size_t limit, Links links) {
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == Links::refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(file.c_str(), flags);
    if (fd < 0)
        return {std::nullopt, errno};
    SmallFile read;
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        read.error = errno;
    else if (!S_ISREG(status.st_mode))
        read.error = EINVAL;
    else if (static_cast<std::uintmax_t>(status.st_size) > limit)
        read.error = EFBIG;
    // One byte more than the file held when it was opened, so that the read that finds its end
    // is the one that would also find it grown.
    std::string bytes(read.error != 0 ? 0 : static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t done = 0;
    while (read.error == 0) {
        if (done == bytes.size()) {
            if (done > limit) {
                read.error = EFBIG;
                break;
            }
            bytes.resize(std::min(bytes.size() * 2, limit + 1));
        }
        const ssize_t count = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            read.error = errno;
        else if (count == 0)
            break;
        else
            done += static_cast<std::size_t>(count);
    }
    ::close(fd);
    if (read.error == 0) {
        bytes.resize(done);
        read.bytes = std::move(bytes);
    }
    return read;
}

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

} // namespace kalderis
