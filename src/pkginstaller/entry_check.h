#pragma once

#include "pkginstaller/problem.h"

#include <archive_entry.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace kalderis {

// How many names deep an entry may lie, the bundle folder's included.
inline constexpr std::size_t kMostFolderDepth = 64;

// The safety rules for the entries of one package, applied entry by entry in archive order. Both
// reading and extracting a package run every entry through one checker, so extraction never
// relies on an earlier read of a file that may have changed since.
class EntryChecker {
  public:
    // The entry's path inside the package with empty and "." components dropped, e.g.
    // "KALDERIS R460.app/Contents/Info.plist"; nothing, and `error` filled, when the entry is
    // unsafe or lies outside the package's one top-level bundle folder.
    std::optional<std::string> check(archive_entry* entry, PackageError* error);

    // Whether the entries seen form a bundle: at least one, with Contents/Info.plist a regular
    // file; `error` filled when not.
    bool complete(PackageError* error) const;

    const std::string& bundleName() const { return bundleName_; }
    std::size_t entryCount() const { return entryCount_; }
    std::uint64_t totalBytes() const { return totalBytes_; }

  private:
    bool throughSymlink(const std::string& path) const;
    bool holdsEntries(const std::string& path) const;

    std::string bundleName_;
    std::size_t entryCount_ = 0;
    std::uint64_t totalBytes_ = 0;
    bool hasInfoPlist_ = false;
    std::set<std::string> paths_;
    // Folders that entries needed before any entry named them: they are made all the same.
    std::set<std::string> implied_;
    std::set<std::string> symlinks_;
};

// Whether `name` can be installed as a bundle folder: "<name>.app", one plain file name without
// control characters.
bool isPlainBundleName(const std::string& name);

} // namespace kalderis
