/*
 * Reads a regular file of limited size through one descriptor. Type and size are checked on the
 * opened file, and the size sets the first buffer; reading then continues to the actual end, with
 * room for at most one byte over the limit. Bytes are returned only if no step failed.
 */
#include "handles/small_file.h"

#include "handles/fd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace kalderis::handles {

SmallFile readSmallFile(int folder, const std::string& name, std::size_t limit, Links links) {
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == Links::refuse ? O_NOFOLLOW : 0);
    const Fd file(::openat(folder, name.c_str(), flags));
    if (!file) {
        return {std::nullopt, errno};
    }
    SmallFile read;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        read.error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        read.error = EINVAL;
    } else if (static_cast<std::uintmax_t>(status.st_size) > limit) {
        read.error = EFBIG;
    }
    // One byte more than the file held when it was opened, so that the read that finds its end
    // is the one that would also find it grown.
    std::string bytes(read.error != 0 ? 0 : static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t done = 0;
    while (read.error == 0) {
        // A 10-byte file starts with room for 11, so a full buffer means that it has grown. With a
        // limit of 15 the room becomes 16, and filling that gives EFBIG.
        if (done == bytes.size()) {
            if (done > limit) {
                read.error = EFBIG;
                break;
            }
            bytes.resize(std::min(bytes.size() * 2, limit + 1));
        }
        const ssize_t count = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            read.error = errno;
        } else if (count == 0) {
            break;
        } else {
            done += static_cast<std::size_t>(count);
        }
    }
    if (read.error == 0) {
        bytes.resize(done);
        read.bytes = std::move(bytes);
    }
    return read;
}

} // namespace kalderis::handles
