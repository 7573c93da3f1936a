#include "pkginstaller/removal.h"

#include "handles/folders.h"
#include "pkginstaller/entry_check.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace kalderis::removal {
namespace {

namespace fs = std::filesystem;
using handles::Fd;
using Reason = RecycleError::Reason;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Names tried in the Trash before the move gives up: "X.app", "X.2.app", ...
constexpr int kMostNames = 100;
// Deeper than any bundle: a tree this deep is not handed over.
constexpr int kDeepest = 64;

bool fail(Failure* failure, Reason reason, std::string detail) {
    *failure = {reason, std::move(detail)};
    return false;
}

std::string systemError(int error) {
    return std::strerror(error);
}

// The reason a step on the disk failed with `error`.
Reason reasonOf(int error) {
    switch (error) {
    case EROFS:
        return Reason::readOnly;
    case EXDEV:
        return Reason::otherFileSystem;
    default:
        return Reason::refused;
    }
}

bool sameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The folder `name` of `folder`, which must be a folder of `owner`'s, never a link.
Fd openOwnedFolder(int folder, const std::string& name, uid_t owner, Failure* failure) {
    Fd opened(openat(folder, name.c_str(), kFolderFlags));
    struct stat status {};
    if (!opened) {
        const int error = errno;
        fail(failure, error == ELOOP || error == ENOTDIR ? Reason::trashUnusable : reasonOf(error),
             name + ": " + systemError(error));
        errno = error;
        return Fd();
    }
    if (fstat(opened.get(), &status) != 0 || status.st_uid != owner) {
        fail(failure, Reason::trashUnusable,
             name + " belongs to " + handles::ownerName(status.st_uid));
        errno = EPERM;
        return Fd();
    }
    return opened;
}

// Makes the folder `name` of `destination` for the requester, mode 0700, with the empty folders
// `children` in it: built in a private folder of root's in `top`, which nobody else may change,
// handed over and then renamed into place without replacing anything. 0, EEXIST when `name` was
// there already, or the errno of the step that failed.
int makeFolderFor(int top, int destination, const std::string& name,
                  const std::vector<std::string>& children, const Requester& requester) {
    std::string stageName;
    for (int attempt = 0;; ++attempt) {
        stageName = ".kalderis-remove-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (mkdirat(top, stageName.c_str(), 0700) == 0) {
            break;
        }
        if (errno != EEXIST || attempt >= kMostNames) {
            return errno;
        }
    }
    int error = 0;
    const Fd stage(openat(top, stageName.c_str(), kFolderFlags));
    if (!stage) {
        error = errno;
    } else if (mkdirat(stage.get(), name.c_str(), 0700) != 0) {
        error = errno;
    } else {
        const Fd made(openat(stage.get(), name.c_str(), kFolderFlags));
        error = made ? 0 : errno;
        for (const std::string& child : children) {
            if (error == 0 && mkdirat(made.get(), child.c_str(), 0700) != 0) {
                error = errno;
            }
            const Fd inside(error == 0 ? openat(made.get(), child.c_str(), kFolderFlags) : -1);
            if (error == 0 && (!inside || fchmod(inside.get(), 0700) != 0 ||
                               fchown(inside.get(), requester.user, requester.group) != 0)) {
                error = errno;
            }
        }
        // The folder is handed over after its contents, and only then leaves root's own folder.
        if (error == 0 && (fchmod(made.get(), 0700) != 0 ||
                           fchown(made.get(), requester.user, requester.group) != 0)) {
            error = errno;
        }
        if (error == 0 && renameat2(stage.get(), name.c_str(), destination, name.c_str(),
                                    RENAME_NOREPLACE) != 0) {
            error = errno;
        }
    }
    if (stage) {
        handles::removeBeneath(stage.get(), name, nullptr);
    }
    unlinkat(top, stageName.c_str(), AT_REMOVEDIR);
    return error;
}

// The folder `name` of `folder` for the requester, made when missing.
Fd ensureFolder(int top, int folder, const std::string& name,
                const std::vector<std::string>& children, const Requester& requester,
                Failure* failure) {
    Fd opened = openOwnedFolder(folder, name, requester.user, failure);
    if (opened || errno != ENOENT) {
        return opened;
    }
    const int made = makeFolderFor(top, folder, name, children, requester);
    if (made != 0 && made != EEXIST) {
        fail(failure, reasonOf(made), "making " + name + ": " + systemError(made));
        return Fd();
    }
    return openOwnedFolder(folder, name, requester.user, failure);
}

// The device, inode and mount of an open folder: a folder bound elsewhere is a mount point of its
// own on the same device, and a rename does not cross it.
struct Place {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t mount = 0;
};

std::optional<Place> placeOf(int folder) {
    struct statx status {};
    if (statx(folder, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &status) != 0) {
        return std::nullopt;
    }
    return Place{makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino,
                 (status.stx_mask & STATX_MNT_ID) != 0 ? status.stx_mnt_id : 0};
}

// The top folder of the mount that `folder` lies on, found by going up through ".." while the
// device and the mount stay the same; `levels` counts the steps.
Fd topFolderOf(int folder, int* levels, Failure* failure) {
    Fd current(openat(folder, ".", kFolderFlags));
    std::optional<Place> here = current ? placeOf(current.get()) : std::nullopt;
    if (!here) {
        fail(failure, Reason::refused, "the applications folder: " + systemError(errno));
        return Fd();
    }
    *levels = 0;
    for (;;) {
        Fd parent(openat(current.get(), "..", kFolderFlags));
        const std::optional<Place> above = parent ? placeOf(parent.get()) : std::nullopt;
        if (!above) {
            fail(failure, Reason::refused, "going up: " + systemError(errno));
            return Fd();
        }
        if (above->device != here->device || above->mount != here->mount ||
            above->inode == here->inode) {
            return current;
        }
        current = std::move(parent);
        here = above;
        ++*levels;
    }
}

// The Trash record's path, as a URL writes it; by hand, as the remover runs as root and links no
// Qt.
std::string percentEncoded(const std::string& path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 0xf];
        }
    }
    return encoded;
}

bool writeAll(int file, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = write(file, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Removes the record `name` of `info` only while it is still the file `record`: the folder is
// the user's, who may have put something else there meanwhile.
void dropRecord(int info, const std::string& name, int record) {
    struct stat named {};
    struct stat opened {};
    if (fstatat(info, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        fstat(record, &opened) == 0 && sameFile(named, opened)) {
        unlinkat(info, name.c_str(), 0);
    }
}

// Gives what the open folder `folder` holds to the requester, each folder after its contents;
// the folder itself is left to the caller. Only folders, regular files with no other link and
// symbolic links change hands; anything else stays root's. While a folder is worked on it is
// still root's, so nobody else can change its names.
int handOverContents(int folder, const Requester& requester, int depth) {
    if (depth > kDeepest) {
        return ELOOP;
    }
    std::vector<std::string> names;
    if (const int listed = handles::namesIn(folder, &names); listed != 0) {
        return listed;
    }
    for (const std::string& name : names) {
        struct stat status {};
        if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno;
        }
        if (S_ISDIR(status.st_mode)) {
            const Fd inside(openat(folder, name.c_str(), kFolderFlags));
            if (!inside) {
                return errno;
            }
            if (const int error = handOverContents(inside.get(), requester, depth + 1);
                error != 0) {
                return error;
            }
            if (fchown(inside.get(), requester.user, requester.group) != 0) {
                return errno;
            }
        } else if ((S_ISREG(status.st_mode) && status.st_nlink == 1) || S_ISLNK(status.st_mode)) {
            if (fchownat(folder, name.c_str(), requester.user, requester.group,
                         AT_SYMLINK_NOFOLLOW) != 0) {
                return errno;
            }
        }
    }
    return 0;
}

// The name in the Trash for the attempt `n`: the bundle's own, then "X.2.app", "X.3.app"...
std::string trashName(const std::string& bundleName, int n) {
    if (n == 1) {
        return bundleName;
    }
    const std::string stem = bundleName.substr(0, bundleName.size() - 4);
    return stem + "." + std::to_string(n) + ".app";
}

// The record's text for an item at `relative` below the Trash's top folder: the path
// percent-encoded, the date in local time.
std::string trashInfoText(const fs::path& relative, std::time_t now) {
    struct tm local {};
    char date[32] = {};
    localtime_r(&now, &local);
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + percentEncoded(relative.string()) + "\nDeletionDate=" + date +
           "\n";
}

} // namespace

std::optional<OwnBundle> openOwnBundle(const fs::path& executable, const struct stat& running,
                                       Failure* failure) {
    const fs::path macOS = executable.parent_path();
    const fs::path contents = macOS.parent_path();
    const fs::path location = contents.parent_path();
    const std::string name = location.filename().string();
    if (!executable.is_absolute() || macOS.filename() != "MacOS" ||
        contents.filename() != "Contents" || !isPlainBundleName(name)) {
        fail(failure, Reason::refused, executable.string() + " lies in no application bundle");
        return std::nullopt;
    }
    handles::Refusal refusal;
    std::optional<Fd> holder =
        handles::openTrustedFolder(location.parent_path().string(), &refusal);
    if (!holder) {
        fail(failure, refusal.error != 0 ? reasonOf(refusal.error) : Reason::unsafeLocation,
             refusal.folder + (refusal.error != 0
                                   ? ": " + systemError(refusal.error)
                                   : " may be changed by " + handles::ownerName(refusal.owner)));
        return std::nullopt;
    }
    Fd bundle(openat(holder->get(), name.c_str(), kFolderFlags));
    struct stat status {};
    if (!bundle || fstat(bundle.get(), &status) != 0) {
        fail(failure, Reason::refused, location.string() + ": " + systemError(errno));
        return std::nullopt;
    }
    if (status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fail(failure, Reason::unsafeLocation,
             location.string() + " may be changed by " + handles::ownerName(status.st_uid));
        return std::nullopt;
    }
    // The bundle opened is the one whose program runs, whatever its names did meanwhile.
    const Fd programs = handles::openFolderBeneath(bundle.get(), "Contents/MacOS");
    struct stat program {};
    if (!programs ||
        fstatat(programs.get(), executable.filename().c_str(), &program, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        !sameFile(program, running)) {
        fail(failure, Reason::unsafeLocation,
             location.string() + " no longer holds the running " + executable.string());
        return std::nullopt;
    }
    return OwnBundle{location, std::move(*holder), std::move(bundle)};
}

std::optional<Moved> moveToTrash(OwnBundle& bundle, const Requester& requester, std::time_t now,
                                 Failure* failure) {
    int levels = 0;
    const Fd top = topFolderOf(bundle.holder.get(), &levels, failure);
    if (!top) {
        return std::nullopt;
    }
    // The location is the real path the kernel gave: each level up drops one of its components.
    fs::path topPath = bundle.location.parent_path();
    for (int level = 0; level < levels; ++level) {
        topPath = topPath.parent_path();
    }
    const fs::path relative = bundle.location.lexically_relative(topPath);
    const std::string trashName = ".Trash-" + std::to_string(requester.user);
    const Fd trash =
        ensureFolder(top.get(), top.get(), trashName, {"files", "info"}, requester, failure);
    if (!trash) {
        return std::nullopt;
    }
    const Fd files = ensureFolder(top.get(), trash.get(), "files", {}, requester, failure);
    const Fd info =
        files ? ensureFolder(top.get(), trash.get(), "info", {}, requester, failure) : Fd();
    if (!files || !info) {
        return std::nullopt;
    }
    const std::string record = trashInfoText(relative, now);
    const std::string bundleName = bundle.location.filename().string();
    for (int attempt = 1; attempt <= kMostNames; ++attempt) {
        const std::string name = ::kalderis::removal::trashName(bundleName, attempt);
        const std::string recordName = name + ".trashinfo";
        // The name is taken by its record first, so that no other move takes it meanwhile.
        Fd reserved(openat(info.get(), recordName.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!reserved && errno == EEXIST) {
            continue;
        }
        if (!reserved) {
            const int error = errno;
            fail(failure, reasonOf(error), "info/" + recordName + ": " + systemError(error));
            return std::nullopt;
        }
        if (!writeAll(reserved.get(), record) || fsync(reserved.get()) != 0 ||
            fchown(reserved.get(), requester.user, requester.group) != 0) {
            const int error = errno;
            dropRecord(info.get(), recordName, reserved.get());
            fail(failure, reasonOf(error), "info/" + recordName + ": " + systemError(error));
            return std::nullopt;
        }
        if (renameat2(bundle.holder.get(), bundleName.c_str(), files.get(), name.c_str(),
                      RENAME_NOREPLACE) != 0) {
            const int error = errno;
            dropRecord(info.get(), recordName, reserved.get());
            if (error == EEXIST) {
                continue;
            }
            fail(failure, reasonOf(error), "moving into files/" + name + ": " + systemError(error));
            return std::nullopt;
        }
        fsync(bundle.holder.get());
        // Out of the applications folder, the copy is the user's, so that they can empty their
        // Trash; the bundle's own folder last.
        Moved moved{topPath / trashName / "files" / name, {}};
        const int handed = handOverContents(bundle.bundle.get(), requester, 0);
        if (handed != 0 || fchown(bundle.bundle.get(), requester.user, requester.group) != 0) {
            moved.notHandedOver = systemError(handed != 0 ? handed : errno);
        }
        return moved;
    }
    fail(failure, Reason::refused, "every name in the Trash is taken");
    return std::nullopt;
}

} // namespace kalderis::removal
