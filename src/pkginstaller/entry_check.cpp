/*
 * Decides entry by entry whether an archive may be unpacked, and keeps the totals for it. check()
 * turns a raw name into a joined path, tests its form, its type and its relation to earlier
 * entries, and only then counts and records it. The first entry fixes the bundle name that later
 * ones must share. The recorded paths and links make the result depend on archive order, and
 * complete() is meant for after the last entry.
 */
#include "pkginstaller/entry_check.h"

#include "handles/folders.h"

#include <string_view>
#include <vector>

namespace kalderis {
namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const auto& part : parts) {
        path += path.empty() ? part : "/" + part;
    }
    return path;
}

bool hasControlCharacter(std::string_view text) {
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up, as in UTF-8 names, would be negative where char is
        // signed and pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

// Resolved from the link's own folder, the target must not climb above the bundle folder. ".."
// may only lead the target: after a name it would climb from wherever that name leads, which
// another link can place anywhere.
bool linkStaysInside(const std::vector<std::string>& link, std::string_view target) {
    if (target.empty() || target.front() == '/') {
        return false;
    }
    // For the link A.app/Contents/x the depth starts at 2: "../y" lowers it to 1 and stays in
    // A.app, while "../../y" meets depth 1 at its second ".." and is refused.
    std::size_t depth = link.size() - 1; // folders holding the link, the bundle folder included
    bool descended = false;
    for (const auto& part : handles::componentsOf(target)) {
        if (part != "..") {
            descended = true;
        } else if (descended || depth <= 1) {
            return false;
        } else {
            --depth;
        }
    }
    return true;
}

} // namespace

// More than four characters, so that ".app" alone is no name.
bool isPlainBundleName(const std::string& name) {
    return name.size() > 4 && name.ends_with(".app") && name.find('/') == std::string::npos &&
           !hasControlCharacter(name);
}

std::optional<std::string> EntryChecker::check(archive_entry* entry, PackageError* error) {
    const char* rawName = archive_entry_pathname(entry);
    const std::string name = rawName != nullptr ? rawName : "";
    const auto reject = [&](const std::string& why) -> std::optional<std::string> {
        if (error != nullptr) {
            *error = {Problem::UnsafePackage, {}, "\"" + name + "\": " + why};
        }
        return std::nullopt;
    };

    if (rawName == nullptr) {
        return reject("entry without a readable name");
    }
    if (name.starts_with('/')) {
        return reject("absolute path");
    }
    if (hasControlCharacter(name)) {
        return reject("control character in the name");
    }
    const std::vector<std::string> parts = handles::componentsOf(name);
    for (const auto& part : parts) {
        if (part == "..") {
            return reject("path contains \"..\"");
        }
    }
    if (parts.empty()) {
        return reject("entry outside the bundle folder");
    }
    // A bundle is a few folders deep; a deeper tree is no bundle, and no work for root.
    if (parts.size() > kMostFolderDepth) {
        return reject("nested deeper than " + std::to_string(kMostFolderDepth) + " folders");
    }
    // An empty name means that no entry has set it yet.
    if (bundleName_.empty()) {
        if (!isPlainBundleName(parts.front())) {
            return reject("the top-level item is not an .app folder");
        }
        bundleName_ = parts.front();
    } else if (parts.front() != bundleName_) {
        return reject("entry outside the bundle folder \"" + bundleName_ + "\"");
    }

    // Tested apart from the type, since a hard link may be reported with the type of a regular
    // file.
    if (archive_entry_hardlink(entry) != nullptr) {
        return reject("hard link");
    }
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
        return reject("device, fifo or socket");
    }
    // This also means that a link has at least two parts, so linkStaysInside() starts from a depth
    // of 1 or more.
    if (parts.size() == 1 && type != AE_IFDIR) {
        return reject("the bundle is not a folder");
    }

    std::string path = joined(parts);
    // Refuses a path below an earlier link, which would be written wherever the link leads, and
    // also a second entry with the link's own name.
    if (throughSymlink(path)) {
        return reject("entry reached through a symbolic link");
    }
    if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        if (target == nullptr || !linkStaysInside(parts, target)) {
            return reject("symbolic link points outside the bundle");
        }
        // The opposite order: a link that comes after entries at or below its path would take the
        // place of what they made.
        if (holdsEntries(path)) {
            return reject("symbolic link replaces an earlier entry");
        }
        symlinks_.insert(path);
    }

    // Each folder made for the entry counts as an entry, so that content the signature does not
    // cover can make no more than the signed count allows.
    for (std::size_t end = 1; end < parts.size(); ++end) {
        const std::string folder = joined({parts.begin(), parts.begin() + static_cast<long>(end)});
        if (!paths_.contains(folder) && implied_.insert(folder).second) {
            ++entryCount_;
        }
    }
    // Any other repeated name counts again.
    if (!implied_.contains(path)) {
        ++entryCount_;
    }
    // Only regular files add to the total, by the size that their header states.
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
        totalBytes_ += static_cast<std::uint64_t>(archive_entry_size(entry));
    }
    // When the name occurs more than once, the last entry decides.
    if (path == bundleName_ + "/Contents/Info.plist") {
        hasInfoPlist_ = type == AE_IFREG;
    }
    paths_.insert(path);
    return path;
}

bool EntryChecker::complete(PackageError* error) const {
    if (entryCount_ > 0 && hasInfoPlist_) {
        return true;
    }
    if (error != nullptr) {
        *error = {Problem::NoApplication,
                  {},
                  entryCount_ == 0 ? "the package holds no entries"
                                   : bundleName_ + "/Contents/Info.plist is missing"};
    }
    return false;
}

bool EntryChecker::throughSymlink(const std::string& path) const {
    // Tries each leading folder in turn: for A.app/b/c these are A.app and A.app/b. The full path
    // is tested after the loop.
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (symlinks_.contains(path.substr(0, slash))) {
            return true;
        }
    }
    return symlinks_.contains(path);
}

bool EntryChecker::holdsEntries(const std::string& path) const {
    const std::string inside = path + "/";
    // Paths that start with the same text are neighbours in the sorted set, so the first one not
    // below "x/" tells whether there are any. The slash keeps out siblings such as "x-1".
    const auto next = paths_.lower_bound(inside);
    return paths_.contains(path) || (next != paths_.end() && next->starts_with(inside));
}

} // namespace kalderis
