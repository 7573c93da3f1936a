#pragma once

#include "pkginstaller/package_info.h"

#include <filesystem>
#include <optional>

namespace kalderis {

// Reads the whole package (a gzip-compressed tar archive) and checks every entry: all of them lie
// inside one top-level "<name>.app" folder that holds Contents/Info.plist; no absolute path, no
// ".." component, no control character in a name, no hard link, device or fifo, no symbolic link
// that points outside the bundle or that another entry is reached through. The digest is that of
// the package's bytes. Nothing, and `error` filled, when the package is unreadable, corrupt,
// truncated or unsafe.
std::optional<PackageInfo> inspectPackage(const std::filesystem::path& package,
                                          PackageError* error);

} // namespace kalderis
