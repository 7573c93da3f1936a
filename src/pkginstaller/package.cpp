#include "pkginstaller/package.h"

#include "handles/folders.h"
#include "pkginstaller/package_stream.h"
#include "pkginstaller/receipt.h"
#include "pkginstaller/scratch_folder.h"
#include "pkginstaller/tree_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using handles::Fd;

constexpr const char* kAsideName = "previous";

std::string joined(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// What is at the destination: nothing, or an earlier copy of a bundle (opened).
struct Destination {
    bool exists = false;
    Fd bundle;
};

// Only an earlier copy of a bundle may be replaced: a file, a link, a device or a folder that is
// no bundle at the destination belongs to somebody else. Root replaces only what root owns.
std::optional<Destination> inspectDestination(int target, const std::string& targetPath,
                                              const std::string& name, const std::string& path,
                                              PackageError* error) {
    struct stat status {};
    if (fstatat(target, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return Destination{};
        }
        fail(error, Problem::CannotAccess, {path}, path + ": " + systemError(errno));
        return std::nullopt;
    }
    const auto notABundle = [&] {
        fail(error, Problem::NotAnApplication, {path},
             path + ": exists and is not an application bundle");
        return std::nullopt;
    };
    if (!S_ISDIR(status.st_mode)) {
        return notABundle();
    }
    Fd bundle(openat(target, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!bundle || fstat(bundle.get(), &status) != 0) {
        fail(error, Problem::CannotAccess, {path}, path + ": " + systemError(errno));
        return std::nullopt;
    }
    if (geteuid() == 0 && status.st_uid != 0) {
        fail(error, Problem::UnsafeTarget, {targetPath, path, handles::ownerName(status.st_uid)},
             path + ": an administrator replaces only a copy the administrator owns");
        return std::nullopt;
    }
    const Fd contents(
        openat(bundle.get(), "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!contents || fstatat(contents.get(), "Info.plist", &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        return notABundle();
    }
    return Destination{true, std::move(bundle)};
}

bool enoughSpace(int target, const std::string& targetPath, const PackageInfo& expected,
                 PackageError* error) {
    struct statvfs space {};
    if (fstatvfs(target, &space) != 0) {
        return true; // unknown: every write is checked anyway
    }
    const std::uint64_t block = space.f_frsize != 0 ? space.f_frsize : 4096;
    // Each entry may take up to one block beyond its bytes.
    const std::uint64_t needed = expected.totalBytes + (expected.entryCount + 1) * block;
    const std::uint64_t available = static_cast<std::uint64_t>(space.f_bavail) * block;
    const bool enoughNodes = space.f_files == 0 || space.f_favail > expected.entryCount;
    if (available >= needed && enoughNodes) {
        return true;
    }
    return fail(error, Problem::DiskFull, {},
                targetPath + ": " + std::to_string(needed) + " bytes needed, " +
                    std::to_string(available) + " available");
}

// Everything an installation into one target folder needs, opened once.
class Installation {
  public:
    Installation(Fd target, std::string targetPath, const PackageInfo& expected,
                 const InstallControl& control, InstallResult* result)
        : target_(std::move(target)), targetPath_(std::move(targetPath)), expected_(expected),
          control_(control), result_(result), error_(&result->error),
          destinationPath_(joined(targetPath_, expected.bundleName)) {}

    void run(const fs::path& package) {
        const std::optional<Destination> destination = checkDestination();
        if (!destination || (control_.checkFreeSpace &&
                             !enoughSpace(target_.get(), targetPath_, expected_, error_))) {
            return;
        }
        TargetLock lock(target_.get(), targetPath_, control_, error_);
        if (!lock.usable() || !lock.lock()) {
            return;
        }
        removeAbandonedScratchFolders(target_.get(), &result_->leftovers);
        ScratchFolder scratch(target_.get(), expected_.bundleName);
        lock.unlock();
        if (scratch.error() != 0) {
            failWriting(scratch.error(), targetPath_,
                        targetPath_ + ": scratch folder: " + systemError(scratch.error()), error_);
            return;
        }
        if (!unpack(package, scratch) || !lock.lock()) {
            return;
        }
        // Checked again now that nobody else can swap: the destination may have changed.
        const std::optional<Destination> current = checkDestination();
        if (current && moveIntoPlace(scratch, current->exists)) {
            result_->success = true;
            result_->installedPath = fs::path(destinationPath_);
        }
    }

  private:
    std::optional<Destination> checkDestination() {
        std::optional<Destination> destination = inspectDestination(
            target_.get(), targetPath_, expected_.bundleName, destinationPath_, error_);
        // An administrator may install an older release on purpose.
        if (destination && destination->exists && !control_.allowDowngrade &&
            !mayReplace(destination->bundle.get(), destinationPath_, expected_.release, error_)) {
            return std::nullopt;
        }
        return destination;
    }

    bool unpack(const fs::path& package, const ScratchFolder& scratch) {
        const std::unique_ptr<PackageStream> stream = PackageStream::open(
            package, Bounds{expected_.packageBytes, expected_.archiveBytes}, control_, error_);
        if (!stream) {
            return false;
        }
        Extraction extraction(*stream, scratch.descriptor(), targetPath_, expected_, control_,
                              error_);
        const bool unpacked = extraction.run() && stream->finish(error_);
        result_->bytesInflated = stream->bytesInflated();
        if (!unpacked) {
            return false;
        }
        if (stream->digest() != expected_.sha512 ||
            extraction.checker().entryCount() != expected_.entryCount ||
            extraction.checker().totalBytes() != expected_.totalBytes ||
            stream->bytesInflated() != expected_.archiveBytes) {
            return failCorrupt(error_, "the package's content does not match its signature");
        }
        if (!expected_.receipt.empty() &&
            !writeReceipt(scratch.descriptor(), expected_, targetPath_, error_)) {
            return false;
        }
        // Everything unpacked reaches the disk before the new copy can replace the old one.
        if (syncfs(scratch.descriptor()) != 0) {
            return failWriting(errno, targetPath_, "syncfs: " + systemError(errno), error_);
        }
        return true;
    }

    // Renames the new copy to the destination. An older copy there swaps places with the new one
    // in a single step, so that the destination never goes missing, not even when the process is
    // killed; where the file system cannot swap, the older copy is first renamed aside and is put
    // back when the new copy cannot take its place. Either way the older copy ends up inside the
    // scratch folder. The rename is flushed to the disk before it counts; when that fails, it is
    // undone. Every step back is checked: an older copy that cannot be put back stays in the
    // scratch folder, which is then kept, and the error names it.
    bool moveIntoPlace(ScratchFolder& scratch, bool replacing) {
        const int folder = scratch.descriptor();
        const int target = target_.get();
        const char* name = expected_.bundleName.c_str();
        const std::vector<std::string> destination = {destinationPath_};
        const std::string scratchPath = joined(targetPath_, scratch.name());
        bool swapped = false;
        if (!replacing) {
            if (renameat2(folder, name, target, name, RENAME_NOREPLACE) != 0) {
                return fail(error_, Problem::CannotMoveIntoPlace, destination,
                            "rename: " + systemError(errno));
            }
        } else if (renameat2(folder, name, target, name, RENAME_EXCHANGE) == 0) {
            swapped = true;
        } else if (errno != EINVAL && errno != ENOSYS) {
            return fail(error_, Problem::CannotMoveIntoPlace, destination,
                        "renameat2: " + systemError(errno));
        } else if (renameat(target, name, folder, kAsideName) != 0) {
            return fail(error_, Problem::CannotReplaceOlder, destination,
                        "rename: " + systemError(errno));
        } else if (renameat(folder, name, target, name) != 0) {
            const int renameError = errno;
            return putBack(
                scratch, renameat(folder, kAsideName, target, name) == 0,
                joined(scratchPath, kAsideName),
                {Problem::CannotMoveIntoPlace, destination, "rename: " + systemError(renameError)});
        }

        if (fsync(target) == 0) {
            return true;
        }
        const int syncError = errno;
        PackageError cause;
        failWriting(syncError, targetPath_, "fsync: " + systemError(syncError), &cause);
        if (swapped) {
            return putBack(scratch, renameat2(folder, name, target, name, RENAME_EXCHANGE) == 0,
                           joined(scratchPath, name), cause);
        }
        if (!replacing) {
            // Nothing older to keep: the new copy goes back into the scratch folder, or stays.
            if (renameat2(target, name, folder, name, RENAME_NOREPLACE) != 0) {
                cause.detail += "; the new copy stays in place: " + systemError(errno);
            }
            *error_ = cause;
            return false;
        }
        const bool undone = renameat(target, name, folder, name) == 0 &&
                            renameat(folder, kAsideName, target, name) == 0;
        return putBack(scratch, undone, joined(scratchPath, kAsideName), cause);
    }

    bool putBack(ScratchFolder& scratch, bool undone, const std::string& olderCopy,
                 PackageError cause) {
        if (undone && fsync(target_.get()) == 0) {
            *error_ = std::move(cause);
            return false;
        }
        scratch.keep();
        return fail(error_, Problem::OlderCopyKept, {destinationPath_, olderCopy},
                    cause.detail + "; putting the older copy back failed: " + systemError(errno));
    }

    Fd target_;
    std::string targetPath_;
    const PackageInfo& expected_;
    const InstallControl& control_;
    InstallResult* result_;
    PackageError* error_;
    std::string destinationPath_;
};

// The target folder, opened once. Root opens it only through folders that nobody else can change,
// and makes it when it is the missing applications folder.
std::optional<Fd> openTarget(const std::string& path, const InstallControl& control,
                             PackageError* error) {
    // `failedAt` is the folder that could not be opened: the target itself, or one on its way.
    const auto failOpening = [&](int errorNumber, const std::string& failedAt) {
        const Problem problem = errorNumber == ENOENT ? Problem::TargetMissing
                                : errorNumber == ENOTDIR && failedAt == path
                                    ? Problem::NotAFolder
                                    : Problem::CannotAccessTarget;
        fail(error, problem, {path}, failedAt + ": " + systemError(errorNumber));
        return std::nullopt;
    };
    if (geteuid() == 0) {
        handles::Refusal refusal;
        std::optional<Fd> folder = handles::openTrustedFolder(path, &refusal);
        if (!folder && refusal.error == ENOENT && !control.applicationsFolder.empty() &&
            namesApplicationsFolder(path, control.applicationsFolder)) {
            folder = handles::makeTrustedFolder(path, &refusal);
        }
        if (folder) {
            return folder;
        }
        if (refusal.error != 0) {
            return failOpening(refusal.error, refusal.folder);
        }
        fail(error, Problem::UnsafeTarget,
             {path, refusal.folder, handles::ownerName(refusal.owner)},
             refusal.folder + ": owned by uid " + std::to_string(refusal.owner) +
                 " or writable by others without the sticky bit");
        return std::nullopt;
    }
    Fd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        const int openError = errno;
        struct stat status {};
        const bool exists = stat(path.c_str(), &status) == 0;
        return failOpening(openError, exists ? path : fs::path(path).parent_path().string());
    }
    return folder;
}

} // namespace

InstallResult installPackage(const fs::path& package, const fs::path& targetFolder,
                             const PackageInfo& expected, const InstallControl& control) {
    InstallResult result;
    PackageError* error = &result.error;
    std::error_code unresolved;
    const fs::path target = fs::absolute(targetFolder, unresolved);
    if (unresolved) {
        fail(error, Problem::CannotLocate, {}, unresolved.message());
        return result;
    }
    if (!isPlainBundleName(expected.bundleName)) {
        fail(error, Problem::UnsafePackage, {},
             "\"" + expected.bundleName + "\": not a bundle name");
        return result;
    }
    std::string path = target.lexically_normal().string();
    if (path.size() > 1 && path.ends_with('/')) {
        path.pop_back();
    }
    std::optional<Fd> folder = openTarget(path, control, error);
    if (!folder) {
        return result;
    }
    Installation(std::move(*folder), path, expected, control, &result).run(package);
    // Cancel may be heard in any phase: while waiting for the target, reading or unpacking.
    result.cancelled = result.error.problem == Problem::Cancelled;
    return result;
}

bool mayWriteFolder(const fs::path& folder) {
    return access(folder.c_str(), W_OK) == 0 || (errno != EACCES && errno != EPERM);
}

bool namesApplicationsFolder(const fs::path& folder, const fs::path& applications) {
    // A name and the folder it is in; "/Applications/" names the same folder as "/Applications".
    const auto split = [](const fs::path& path) -> std::optional<std::pair<fs::path, fs::path>> {
        std::error_code unresolved;
        fs::path normal = fs::absolute(path, unresolved).lexically_normal();
        if (!normal.has_filename()) {
            normal = normal.parent_path();
        }
        if (unresolved || normal.filename().empty() || normal.filename() == "..") {
            return std::nullopt;
        }
        return std::pair{normal.parent_path(), normal.filename()};
    };
    const auto one = split(folder);
    const auto other = split(applications);
    if (!one || !other || one->second != other->second) {
        return false;
    }
    return handles::sameTrustedFolder(one->first.string(), other->first.string());
}

} // namespace kalderis
