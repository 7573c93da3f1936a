#pragma once

#include "handles/small_file.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace kalderis {

// The small-file read that root-run code shares: one open, one fstat, reads to its end.
using handles::Links;
using handles::readSmallFile;
using handles::SmallFile;

// Writes `bytes` to a new file beside `target`, flushes it to the disk and renames it over
// `target`, so that a reader finds the old file or the new one, never half of one; `mode` is the
// new file's. 0, or the errno of the step that failed, with `target` as it was.
int replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

// Whether nobody but root may change `folder` or any folder above it: each is root's, and one
// that others may write is sticky; no link on the way. A folder still missing counts as root's
// when the folders above it are. Root writes only into such a folder for a user's environment.
bool onlyRootMayChange(const std::filesystem::path& folder);

// Writes a program's output file at `target`, which the caller named and root may be running:
// a FIFO or a character device found there takes the bytes directly and stays what it was; a
// block device is refused; anything else under that name (a regular file, nothing, a link) is
// replaced whole through replaceFileAtomically, keeping a regular file's permission bits but never
// its set-id bits, and taking nothing from a link's target. A link is followed only when root or
// this process's user owns it (/dev/stdout, say): another user's link is never written through.
// 0, or the errno of the step that failed.
int writeOutputFile(const std::filesystem::path& target, std::string_view bytes);

} // namespace kalderis
