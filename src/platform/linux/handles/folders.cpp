/*
 * Opens, makes, lists and removes folders by resolving names against open descriptors. Paths below
 * a given folder go to openat2 first and to a walk of single components when that call is
 * unavailable or folders have to be made. Removal empties a folder through its descriptor and
 * compares device and inode numbers before it unlinks the name. The walk from the root keeps a
 * stack of folders that passed the ownership rule, and making or comparing system folders builds
 * on it. Failures are reported through errno, a returned errno value or a filled Refusal.
 */
#include "handles/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace kalderis::handles {
namespace {

// O_NOFOLLOW guards only the last component of a path, so these flags fit calls that pass a single
// name, "." or "..".
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

// Opens the folder `name` of `folder`, making it first when asked; a folder made here gets
// exactly 0755 whatever the umask.
Fd openComponent(int folder, const std::string& name, bool create) {
    // True only when this call created the folder; one that already existed is opened too, but
    // keeps its mode.
    const bool made = create && mkdirat(folder, name.c_str(), 0755) == 0;
    if (create && !made && errno != EEXIST) {
        return Fd();
    }
    Fd next(openat(folder, name.c_str(), kFolderFlags));
    // The umask cuts the mode given to mkdirat: 0755 under a umask of 077 becomes 0700. The
    // descriptor sets it right without looking up the name again.
    if (next && made && fchmod(next.get(), 0755) != 0) {
        return Fd();
    }
    return next;
}

// Set once and never cleared. Relaxed loads are enough because the flag guards no other data: a
// thread that sees it late only tries the call once more.
std::atomic<bool> kernelLacksOpenat2 = false;

} // namespace

// "a//./b/" gives "a" and "b". A ".." is kept, because the callers treat it differently:
// walkFolderBeneath refuses it, openTrustedFolder steps back.
std::vector<std::string> componentsOf(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return parts;
}

Fd walkFolderBeneath(int folder, std::string_view relative, bool create) {
    const std::vector<std::string> parts = componentsOf(relative);
    // Opening "." yields a descriptor of its own, so the caller's stays open and an empty
    // `relative` returns the folder itself.
    Fd current(openat(folder, ".", kFolderFlags));
    for (const std::string& part : parts) {
        if (!current) {
            return current;
        }
        // Each ".." is refused, even in "a/../b", which would stay below the folder. EXDEV is also
        // what openat2 reports for a path that leaves it.
        if (part == "..") {
            errno = EXDEV;
            return Fd();
        }
        // The next folder is opened while `current` still holds its parent; only then does the
        // assignment close the parent.
        current = openComponent(current.get(), part, create);
    }
    return current;
}

Fd openFolderBeneath(int folder, std::string_view relative, bool create) {
    if (!kernelLacksOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        // The kernel answers an empty path with ENOENT, so the folder itself has to be asked for
        // as ".".
        const std::string path = relative.empty() ? std::string(".") : std::string(relative);
        const long opened = syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
        if (opened >= 0) {
            return Fd(static_cast<int>(opened));
        }
        // ENOSYS comes from a kernel without the call, EPERM from a system call filter such as
        // containers use. Either sends this and later calls to the walk.
        if (errno == ENOSYS || errno == EPERM) {
            kernelLacksOpenat2 = true;
        } else if (!(create && errno == ENOENT)) {
            // ENOENT with `create` goes on to the walk, which can make what is missing. Any other
            // error is final, with errno still set by the call.
            return Fd();
        }
    }
    return walkFolderBeneath(folder, relative, create);
}

namespace {

// Returns the error it is given, so that a caller can name the entry and leave in one statement;
// `failed` may be null.
int failure(std::string* failed, int error, const std::string& where) {
    if (failed != nullptr) {
        *failed = where;
    }
    return error;
}

// Makes the open folder `folder` writable and searchable to its owner, through the descriptor.
int openToOwner(int folder) {
    struct stat status {};
    if (fstat(folder, &status) != 0) {
        return errno;
    }
    // The mode is changed only if an owner bit is missing, since fchmod fails for a caller who
    // does not own the folder. 0555 becomes 0755, and the set-ID and sticky bits stay.
    if ((status.st_mode & S_IRWXU) != S_IRWXU &&
        fchmod(folder, (status.st_mode & 07777) | S_IRWXU) != 0) {
        return errno;
    }
    return 0;
}

// Removes everything inside the open folder `folder`, each folder made writable to its owner first
// through its own descriptor. It holds one descriptor however deep the tree: it goes down into a
// sub-folder, and back up through "..", which must be the very folder it came from.
int removeContents(int folder, std::string* failed) {
    // One level on the way down. Device and inode together identify the folder, so the way back
    // can be checked without keeping its descriptor open.
    struct Above {
        dev_t device;
        ino_t inode;
        std::string name; // of the folder below it, the one being emptied
    };
    std::vector<Above> above;
    // With levels "a" and "b" above, "c" gives "a/b/c" and an empty name gives "a/b"; at the top
    // an empty name gives ".".
    const auto where = [&](const std::string& name) {
        std::string path;
        for (const Above& level : above) {
            path += level.name + "/";
        }
        return name.empty() ? (path.empty() ? std::string(".") : path.substr(0, path.size() - 1))
                            : path + name;
    };
    // The loop closes `current` whenever it moves to another folder, so it works on a duplicate
    // and leaves the caller's descriptor open.
    Fd current(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!current) {
        return failure(failed, errno, ".");
    }
    for (;;) {
        if (const int error = openToOwner(current.get()); error != 0) {
            return failure(failed, error, where(""));
        }
        // Listed afresh on each pass, also after coming back up, so only one folder's names are
        // held at a time. A pass unlinks entries up to the first sub-folder and descends into
        // that; a pass that finds none leaves the folder empty.
        std::vector<std::string> children;
        if (const int error = namesIn(current.get(), &children); error != 0) {
            return failure(failed, error, where(""));
        }
        Fd below;
        std::string belowName;
        for (const std::string& child : children) {
            struct stat status {};
            if (fstatat(current.get(), child.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                // An entry that vanished since the listing is already removed, which is the result
                // wanted.
                if (errno == ENOENT) {
                    continue;
                }
                return failure(failed, errno, where(child));
            }
            if (!S_ISDIR(status.st_mode)) {
                if (unlinkat(current.get(), child.c_str(), 0) != 0 && errno != ENOENT) {
                    return failure(failed, errno, where(child));
                }
                continue;
            }
            below = Fd(openat(current.get(), child.c_str(), kFolderFlags));
            // Without read permission there is no descriptor to change the mode through, so it is
            // changed by name, not following a link, and the open is tried once more.
            if (!below && errno == EACCES &&
                fchmodat(current.get(), child.c_str(), (status.st_mode & 07777) | S_IRWXU,
                         AT_SYMLINK_NOFOLLOW) == 0) {
                below = Fd(openat(current.get(), child.c_str(), kFolderFlags));
            }
            if (!below) {
                return failure(failed, errno, where(child));
            }
            belowName = child;
            break;
        }
        // Taken before `current` is replaced: going down it is the identity to come back to, going
        // up it tells whether the name still means the folder just emptied.
        struct stat here {};
        if (fstat(current.get(), &here) != 0) {
            return failure(failed, errno, where(""));
        }
        if (below) {
            above.push_back({here.st_dev, here.st_ino, belowName});
            current = std::move(below);
            continue;
        }
        // Empty: done at the top, else back up and remove it while its name still names it.
        if (above.empty()) {
            return 0;
        }
        // If the folder was moved meanwhile, ".." leads to a different parent. Its numbers then
        // differ from the saved ones and the removal stops with EXDEV instead of deleting there.
        Fd parent(openat(current.get(), "..", kFolderFlags));
        struct stat reached {};
        if (!parent || fstat(parent.get(), &reached) != 0 ||
            reached.st_dev != above.back().device || reached.st_ino != above.back().inode) {
            return failure(failed, parent ? EXDEV : errno, where(""));
        }
        // Copied before the pop destroys it. The pop comes first so that where(name) below builds
        // the path from the parent's level.
        const std::string name = above.back().name;
        above.pop_back();
        struct stat named {};
        // When the name has gone or now means something else, nothing is unlinked here; the next
        // listing of the parent deals with what it finds.
        if (fstatat(parent.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == here.st_dev && named.st_ino == here.st_ino &&
            unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            return failure(failed, errno, where(name));
        }
        current = std::move(parent);
    }
}

} // namespace

int namesIn(int folder, std::vector<std::string>* names) {
    // fdopendir takes over the descriptor and closedir closes it, so the listing gets one of its
    // own and starts at the first entry.
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        if (listing >= 0) {
            close(listing);
        }
        return error;
    }
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart. Names read before an error stay in `names`.
    errno = 0;
    while (const dirent* entry = readdir(entries)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..") {
            names->push_back(child);
        }
    }
    const int error = errno;
    closedir(entries);
    return error;
}

int removeBeneath(int folder, const std::string& name, std::string* failed) {
    struct stat status {};
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that does not exist counts as removed, so repeating a removal succeeds.
        return errno == ENOENT ? 0 : failure(failed, errno, name);
    }
    if (!S_ISDIR(status.st_mode)) {
        return unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT
                   ? 0
                   : failure(failed, errno, name);
    }
    // A folder its owner may not read is opened to the owner first, on the folder itself:
    // fchmodat without following a link.
    Fd inside(openat(folder, name.c_str(), kFolderFlags));
    if (!inside && errno == EACCES &&
        fchmodat(folder, name.c_str(), (status.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) ==
            0) {
        inside = Fd(openat(folder, name.c_str(), kFolderFlags));
    }
    if (!inside) {
        return failure(failed, errno, name);
    }
    return removeOpenedFolder(folder, name, inside.get(), failed);
}

int removeOpenedFolder(int parent, const std::string& name, int folder, std::string* failed) {
    std::string where;
    if (const int error = removeContents(folder, &where); error != 0) {
        // The inner path is relative to the folder, so "a/b" within "x" is reported as "x/a/b",
        // and the folder itself as "x".
        return failure(failed, error, where == "." ? name : name + "/" + where);
    }
    struct stat named {};
    struct stat opened {};
    if (fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : failure(failed, errno, name);
    }
    if (fstat(folder, &opened) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
        // Another folder took the name; the one opened is empty and stays where it was moved.
        return 0;
    }
    // AT_REMOVEDIR takes only an empty folder: something put into it since it was emptied makes
    // this fail rather than being deleted.
    return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT
               ? 0
               : failure(failed, errno, name);
}

// Resolves the path itself, one name at a time: `pending` holds the names still to come, `stack`
// the checked folders from the root to the current one.
std::optional<Fd> openTrustedFolder(const std::string& path, Refusal* refusal, Links links) {
    struct Step {
        Fd folder;
        std::string path;
    };
    std::vector<Step> stack;
    // A nonzero error means that a step failed; error 0 means that the folder or link was found
    // but breaks the rule, with its owner given.
    const auto refuse = [&](const std::string& folder, uid_t owner, int error) {
        *refusal = {folder, owner, error};
        return std::nullopt;
    };
    // Owned by root, 0755 and 01777 pass while 0775 does not; owned by user 1000, even 0755 fails.
    const auto trusted = [](const struct stat& status) {
        const bool othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        return status.st_uid == 0 && (!othersMayWrite || (status.st_mode & S_ISVTX) != 0);
    };
    // The status comes from the descriptor that is kept, not from a second lookup of the name, and
    // only a folder that passed is pushed.
    const auto enter = [&](Fd folder, const std::string& where) -> bool {
        struct stat status {};
        if (!folder || fstat(folder.get(), &status) != 0) {
            refuse(where, 0, errno);
            return false;
        }
        if (!trusted(status)) {
            refuse(where, status.st_uid, 0);
            return false;
        }
        stack.push_back({std::move(folder), where});
        return true;
    };
    const auto joined = [&](const std::string& name) {
        const std::string& parent = stack.back().path;
        return parent == "/" ? "/" + name : parent + "/" + name;
    };

    if (path.empty() || path.front() != '/') {
        return refuse(path, 0, EINVAL);
    }
    std::vector<std::string> pending = componentsOf(path);
    if (!enter(Fd(open("/", kFolderFlags)), "/")) {
        return std::nullopt;
    }
    int followed = 0;
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.erase(pending.begin());
        // Goes back to the parent already checked instead of opening "..". At the root it stays
        // there, as the kernel does.
        if (name == "..") {
            if (stack.size() > 1) {
                stack.pop_back();
            }
            continue;
        }
        const int parent = stack.back().folder.get();
        struct stat status {};
        if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return refuse(joined(name), 0, errno);
        }
        if (S_ISLNK(status.st_mode)) {
            if (links == Links::refuse) {
                return refuse(joined(name), status.st_uid, ELOOP);
            }
            // A link's owner can replace it, even in a sticky folder, so only root's links may
            // decide where the path goes.
            if (status.st_uid != 0) {
                return refuse(joined(name), status.st_uid, 0);
            }
            std::string target(4096, '\0');
            const ssize_t length = readlinkat(parent, name.c_str(), target.data(), target.size());
            // readlinkat cuts a long target without saying so, so a completely filled buffer is
            // refused as possibly cut. The count ends loops of links: the 41st is refused.
            if (++followed > kMostLinks || length <= 0 ||
                static_cast<std::size_t>(length) >= target.size()) {
                return refuse(joined(name), 0, length < 0 ? errno : ELOOP);
            }
            target.resize(static_cast<std::size_t>(length));
            // With "l" linking to "x/y", "/a/l/c" leaves "x", "y", "c" pending, still resolved
            // from "/a" because a link is never pushed. An absolute target starts again from the
            // root.
            std::vector<std::string> spliced = componentsOf(target);
            spliced.insert(spliced.end(), pending.begin(), pending.end());
            pending = std::move(spliced);
            if (target.front() == '/') {
                stack.resize(1);
            }
            continue;
        }
        const std::string where = joined(name);
        // The flags refuse a link here too, in case the entry was exchanged after fstatat looked
        // at it.
        if (!enter(Fd(openat(parent, name.c_str(), kFolderFlags)), where)) {
            return std::nullopt;
        }
    }
    // Only the last folder is handed out; the ones above it are closed with the stack.
    return std::move(stack.back().folder);
}

// Both folders stay open during the comparison, so an inode number cannot be reused in between. If
// either is refused, the answer is false.
bool sameTrustedFolder(const std::string& one, const std::string& other) {
    Refusal ignored;
    const std::optional<Fd> first = openTrustedFolder(one, &ignored);
    const std::optional<Fd> second = openTrustedFolder(other, &ignored);
    struct stat a {};
    struct stat b {};
    return first && second && fstat(first->get(), &a) == 0 && fstat(second->get(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<Fd> makeTrustedFolder(const std::string& path, Refusal* refusal) {
    // "/opt/x" splits into "/opt" and "x", and "/x" into "/" and "x". "/opt/" leaves no name and
    // is refused with EINVAL.
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash == std::string::npos || name.empty() || name == "." || name == "..") {
        *refusal = {path, 0, EINVAL};
        return std::nullopt;
    }
    const std::optional<Fd> parent =
        openTrustedFolder(slash == 0 ? "/" : path.substr(0, slash), refusal);
    if (!parent) {
        return std::nullopt;
    }
    // Made closed to others, and opened to them only once it is checked to be root's own folder.
    if (mkdirat(parent->get(), name.c_str(), 0700) != 0) {
        // Whatever holds the name has to pass the full check from the root, and its mode is left
        // alone.
        if (errno == EEXIST) {
            return openTrustedFolder(path, refusal);
        }
        *refusal = {path, 0, errno};
        return std::nullopt;
    }
    Fd folder(openat(parent->get(), name.c_str(), kFolderFlags));
    struct stat status {};
    if (!folder || fstat(folder.get(), &status) != 0) {
        *refusal = {path, 0, errno};
        return std::nullopt;
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != 0) {
        *refusal = {path, status.st_uid, 0};
        return std::nullopt;
    }
    // A parent's set-group-ID bit would hand the folder its group and the bit itself; the entry
    // is flushed with its parent, as every write of an installation is.
    if (fchown(folder.get(), 0, 0) != 0 || fchmod(folder.get(), 0755) != 0 ||
        fsync(parent->get()) != 0) {
        *refusal = {path, 0, errno};
        return std::nullopt;
    }
    return folder;
}

// The strings of `entry` lie in `buffer`, so the name is copied out before both go. An unknown
// user, or a record larger than the buffer, gives the number, such as "1000".
std::string ownerName(uid_t owner) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(owner, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(owner);
}

} // namespace kalderis::handles
