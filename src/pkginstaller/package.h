#pragma once

#include <array>
#include <atomic>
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

using Digest = std::array<unsigned char, 64>;

// What a package holds: one application bundle, e.g. "KALDERIS R460.app", and the SHA-512 of the
// package's own bytes.
struct PackageInfo {
    std::string bundleName;
    std::size_t entryCount = 0;
    std::uint64_t totalBytes = 0; // sum of the regular files' sizes
    Digest sha512{};

    bool operator==(const PackageInfo&) const = default;
};

struct InstallResult {
    bool success = false;
    bool cancelled = false;
    std::filesystem::path installedPath; // <target>/<bundle name>, set on success
    PackageError error;                  // set on failure
};

// How an installation reports and stops. `written` counts the file bytes unpacked so far, for a
// progress display on another thread; `cancel` is read between blocks.
struct InstallControl {
    std::atomic<std::uint64_t>* written = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    // The free space is checked against the package's size before anything is unpacked; tests
    // turn the check off to meet a full disk in the middle of the unpacking.
    bool checkFreeSpace = true;
};

// Reads the whole package (a gzip-compressed tar archive) and checks every entry: all of them lie
// inside one top-level "<name>.app" folder that holds Contents/Info.plist; no absolute path, no
// ".." component, no control character in a name, no hard link, device or fifo, no symbolic link
// that points outside the bundle or that another entry is reached through. The digest is that of
// the package's bytes. Nothing, and `error` filled, when the package is unreadable, corrupt,
// truncated or unsafe.
std::optional<PackageInfo> inspectPackage(const std::filesystem::path& package,
                                          PackageError* error);

// Installs the bundle of `package` as <targetFolder>/<bundle name>, in one pass over the package:
// the bundle is unpacked into a hidden scratch folder inside targetFolder while the package's
// bytes are hashed and its gzip checksum and length are checked; only when all of it matches
// `expected` (the signed description of the package) and every write, including the flush to
// the disk, succeeded is the new copy swapped into place, so it appears at once. An older copy is
// replaced only then, and only a folder that is a bundle is ever replaced. On failure nothing of
// the package is left behind and an older copy stays as it was. Folders get mode 0755, files
// 0644, or 0755 when the package marks them executable for their owner; ownership is the
// installing user's. Scratch folders that killed installations left behind are removed first.
// Changes the process's working directory while it extracts (the archive library's safe
// extraction works on relative paths).
InstallResult installPackage(const std::filesystem::path& package,
                             const std::filesystem::path& targetFolder, const PackageInfo& expected,
                             const InstallControl& control = {});

// Whether this process may write into `folder`; false only when permissions stop it, which an
// administrator's rights can overcome.
bool mayWriteFolder(const std::filesystem::path& folder);

} // namespace kalderis
