#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kalderis {

// Why a package could not be read or installed: a sentence for the user (Chinese) and the
// technical cause behind it (the archive library's or the system's error text, the entry at fault).
struct PackageError {
    std::string message;
    std::string detail;
};

// What a package holds: one application bundle, e.g. "KALDERIS R460.app".
struct PackageInfo {
    std::string bundleName;
    std::size_t entryCount = 0;
    std::uint64_t totalBytes = 0; // sum of the regular files' sizes
};

struct InstallResult {
    bool success = false;
    std::filesystem::path installedPath; // <target>/<bundle name>, set on success
    PackageError error;                  // set on failure
};

// Reads the whole package (a gzip-compressed tar archive) and checks every entry: all of them lie
// inside one top-level "<name>.app" folder that holds Contents/Info.plist; no absolute path, no
// ".." component, no hard link, device or fifo, no symbolic link that points outside the bundle or
// that another entry is reached through. Nothing, and `error` filled, when the package is
// unreadable, corrupt, truncated or unsafe.
std::optional<PackageInfo> readPackage(const std::filesystem::path& package, PackageError* error);

// Installs the bundle of `package` as <targetFolder>/<bundle name>. The bundle is extracted into a
// hidden scratch folder inside targetFolder and renamed into place only when complete, so the
// installed copy appears at once; an older copy is replaced only then. On failure nothing of the
// package is left behind and an older copy stays as it was. File modes are kept except the
// setuid, setgid and sticky bits; ownership is not restored. Changes the process's working
// directory while it extracts (the archive library's safe extraction works on relative paths).
InstallResult installPackage(const std::filesystem::path& package,
                             const std::filesystem::path& targetFolder);

} // namespace kalderis
