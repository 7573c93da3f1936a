#pragma once

#include "handles/fd.h"

#include <fcntl.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace kalderis::handles {

// The whole of a small regular file, or why there is none: ENOENT for no file, ELOOP for a link
// that is refused, EINVAL for no regular file, EFBIG for more than the limit, otherwise the
// system's error of the step that failed.
struct SmallFile {
    std::optional<std::string> bytes;
    int error = 0;
};

// Reads the file `name` of the open folder `folder` (AT_FDCWD: a path) through one descriptor, a
// link at the last part of the path followed only when `links` says so:
// one open, one fstat, reads to its end. The open does not block on a FIFO in the file's place,
// and a file that grows past `limit` while it is read is refused like one that was larger from
// the start.
SmallFile readSmallFile(int folder, const std::string& name, std::size_t limit, Links links);

inline SmallFile readSmallFile(const std::filesystem::path& file, std::size_t limit, Links links) {
    return readSmallFile(AT_FDCWD, file.string(), limit, links);
}

} // namespace kalderis::handles
