#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace kalderis {

// Writes `bytes` to a new file beside `target`, flushes it to the disk and renames it over
// `target`, so that a reader finds the old file or the new one, never half of one; `mode` is the
// new file's. 0, or the errno of the step that failed, with `target` as it was.
int replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

} // namespace kalderis
