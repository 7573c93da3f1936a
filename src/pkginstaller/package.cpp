#include "pkginstaller/package.h"

#include "pkginstaller/entry_check.h"
#include "pkginstaller/signature.h"
#include "texts/texts.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace kalderis {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr int kExtractFlags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                              ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                              ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;
constexpr const char* kScratchMarker = ".installing-";
// A scratch folder younger than this may belong to an installer that has made it but not yet
// locked it; it is left for a later run.
constexpr std::time_t kScratchGraceSeconds = 10;

struct ReadArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveFree>;
using WriteArchive = std::unique_ptr<archive, WriteArchiveFree>;

// A text of the catalogue that names a path.
std::string naming(std::string_view pattern, const fs::path& path) {
    return texts::fill(pattern, {{"path", path.string()}});
}

std::string systemError(int error) {
    return std::generic_category().message(error);
}

std::string archiveError(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown archive error";
}

bool fail(PackageError* error, std::string message, std::string detail) {
    if (error != nullptr) {
        *error = {std::move(message), std::move(detail)};
    }
    return false;
}

bool isOutOfSpace(int error) {
    return error == ENOSPC || error == EDQUOT;
}

bool failWriting(int errorNumber, const fs::path& target, std::string detail, PackageError* error) {
    if (isOutOfSpace(errorNumber)) {
        return fail(error, std::string(texts::diskFull), std::move(detail));
    }
    return fail(error, naming(texts::cannotWriteTarget, target), std::move(detail));
}

// The package read once, front to back: its bytes are hashed as they are read and inflated for the
// archive library, which sees only the tar stream. Inflating with the gzip wrapper checks the
// stream's CRC and length at its end, which the archive library's own gzip reader never reaches
// because it stops at the tar end marker.
class PackageStream {
  public:
    PackageStream(const PackageStream&) = delete;
    PackageStream& operator=(const PackageStream&) = delete;
    ~PackageStream() {
        inflateEnd(&stream_);
        if (file_ >= 0) {
            close(file_);
        }
    }

    static std::unique_ptr<PackageStream> open(const fs::path& package, PackageError* error) {
        const std::string cannotOpen = naming(texts::cannotOpenPackage, package);
        // O_NONBLOCK keeps a fifo given as the package from blocking here.
        const int file = ::open(package.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (file < 0) {
            fail(error, cannotOpen, package.string() + ": " + systemError(errno));
            return nullptr;
        }
        std::unique_ptr<PackageStream> stream(new PackageStream(file));
        struct stat status {};
        if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
            fail(error, cannotOpen, package.string() + ": not a regular file");
            return nullptr;
        }
        if (inflateInit2(&stream->stream_, 16 + MAX_WBITS) != Z_OK || !stream->reader_) {
            fail(error, cannotOpen, systemError(ENOMEM));
            return nullptr;
        }
        archive_read_support_format_tar(stream->reader_.get());
        if (archive_read_open(stream->reader_.get(), stream.get(), nullptr, &PackageStream::read,
                              nullptr) != ARCHIVE_OK) {
            fail(error, std::string(texts::corruptPackage), archiveError(stream->reader_.get()));
            return nullptr;
        }
        return stream;
    }

    archive* reader() const { return reader_.get(); }

    // Reads what follows the tar stream up to the end of the file: the rest of the compressed
    // stream, whose checksum and length are then checked, and nothing after it.
    bool finish(PackageError* error) {
        const void* ignored = nullptr;
        while (!ended_) {
            if (inflateSome(&ignored) < 0) {
                return fail(error, std::string(texts::corruptPackage), problem_);
            }
        }
        unsigned char extra = 0;
        if (stream_.avail_in != 0 || ::read(file_, &extra, 1) != 0) {
            return fail(error, std::string(texts::corruptPackage),
                        "data after the end of the compressed stream");
        }
        digest_ = hash_.finish();
        return true;
    }

    const Digest& digest() const { return digest_; }

  private:
    explicit PackageStream(int file)
        : file_(file), input_(kBufferSize), output_(kBufferSize), reader_(archive_read_new()) {}

    static la_ssize_t read(archive* reader, void* self, const void** buffer) {
        auto* stream = static_cast<PackageStream*>(self);
        const la_ssize_t size = stream->inflateSome(buffer);
        if (size < 0) {
            archive_set_error(reader, EIO, "%s", stream->problem_.c_str());
        }
        return size;
    }

    // The next piece of the tar stream; 0 at its end, -1 with `problem_` set on a fault.
    la_ssize_t inflateSome(const void** buffer) {
        while (!ended_) {
            if (stream_.avail_in == 0) {
                const ssize_t got = ::read(file_, input_.data(), input_.size());
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    problem_ = got < 0 ? systemError(errno) : "the compressed stream is truncated";
                    return -1;
                }
                hash_.add(input_.data(), static_cast<std::size_t>(got));
                stream_.next_in = input_.data();
                stream_.avail_in = static_cast<uInt>(got);
            }
            stream_.next_out = output_.data();
            stream_.avail_out = static_cast<uInt>(output_.size());
            const int status = inflate(&stream_, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                ended_ = true;
            } else if (status != Z_OK && status != Z_BUF_ERROR) {
                problem_ =
                    stream_.msg != nullptr ? stream_.msg : "the compressed stream is damaged";
                return -1;
            }
            const std::size_t produced = output_.size() - stream_.avail_out;
            if (produced > 0) {
                *buffer = output_.data();
                return static_cast<la_ssize_t>(produced);
            }
        }
        return 0;
    }

    int file_;
    z_stream stream_{};
    std::vector<unsigned char> input_;
    std::vector<unsigned char> output_;
    Sha512 hash_;
    Digest digest_{};
    bool ended_ = false;
    std::string problem_;
    ReadArchive reader_;
};

bool isHeaderRead(int status) {
    return status == ARCHIVE_OK || status == ARCHIVE_WARN;
}

// Removes a folder tree. Folders in it are made writable first: an archive may mark them
// read-only, and then only root could delete what they hold.
void removeTree(const fs::path& root) {
    std::error_code error;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        if (it->symlink_status(ignored).type() == fs::file_type::directory) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(root, error);
}

// A hidden folder inside the target where the new copy is unpacked, locked for as long as this
// installation runs so that another installer can tell it from one a killed installer left. It is
// removed with everything in it when the installation leaves its scope, whether it succeeded
// (then only the replaced older copy is still inside) or not.
class ScratchFolder {
  public:
    ScratchFolder(const fs::path& target, const std::string& bundleName) {
        std::string name = (target / ("." + bundleName + kScratchMarker + "XXXXXX")).string();
        if (mkdtemp(name.data()) == nullptr) {
            error_ = errno;
            return;
        }
        path_ = name;
        lock_ = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock_ < 0 || flock(lock_, LOCK_EX) != 0) {
            error_ = errno;
        }
    }
    ~ScratchFolder() {
        if (!path_.empty()) {
            removeTree(path_);
        }
        if (lock_ >= 0) {
            close(lock_);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    int error() const { return error_; }
    const fs::path& path() const { return path_; }
    int descriptor() const { return lock_; }

  private:
    fs::path path_;
    int lock_ = -1;
    int error_ = 0;
};

// Removes the scratch folders of installations into `target` that were killed: those no running
// installer holds locked.
void removeAbandonedScratchFolders(const fs::path& target) {
    DIR* folder = opendir(target.c_str());
    if (folder == nullptr) {
        return;
    }
    std::vector<fs::path> abandoned;
    while (const dirent* item = readdir(folder)) {
        const std::string name = item->d_name;
        if (!name.starts_with('.') || name.find(kScratchMarker) == std::string::npos) {
            continue;
        }
        const int held =
            openat(dirfd(folder), item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status {};
        if (held >= 0 && fstat(held, &status) == 0 &&
            status.st_mtime + kScratchGraceSeconds < std::time(nullptr) &&
            flock(held, LOCK_EX | LOCK_NB) == 0) {
            abandoned.push_back(target / name);
        }
        if (held >= 0) {
            close(held);
        }
    }
    closedir(folder);
    for (const auto& path : abandoned) {
        removeTree(path);
    }
}

// Makes `folder` the working directory for its lifetime: the safe extraction of the archive
// library refuses absolute paths, so entries are written relative to the scratch folder.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const fs::path& folder)
        : previous_(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
        if (previous_ < 0 || chdir(folder.c_str()) != 0) {
            error_ = errno;
        }
    }
    ~WorkingDirectory() {
        if (previous_ >= 0) {
            [[maybe_unused]] const int restored = error_ == 0 ? fchdir(previous_) : 0;
            close(previous_);
        }
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    int error() const { return error_; }

  private:
    int previous_;
    int error_ = 0;
};

// The mode an entry is installed with: nobody but the owner may change what is installed, and
// everybody may read and run it.
mode_t installedMode(archive_entry* entry) {
    if (archive_entry_filetype(entry) == AE_IFDIR || (archive_entry_perm(entry) & S_IXUSR) != 0) {
        return 0755;
    }
    return 0644;
}

bool cancelled(const InstallControl& control) {
    return control.cancel != nullptr && control.cancel->load(std::memory_order_relaxed);
}

bool failCancelled(PackageError* error) {
    return fail(error, std::string(texts::installCancelled), "cancelled by the user");
}

class Extraction {
  public:
    Extraction(PackageStream& stream, const fs::path& target, const PackageInfo& expected,
               const InstallControl& control, PackageError* error)
        : stream_(stream), target_(target), expected_(expected), control_(control), error_(error) {}

    // Unpacks every entry of the package below the working directory, checking each one again
    // and holding it to the signed description as it goes.
    bool run() {
        WriteArchive writer(archive_write_disk_new());
        if (!writer) {
            return fail(error_, std::string(texts::corruptPackage), systemError(ENOMEM));
        }
        archive_write_disk_set_options(writer.get(), kExtractFlags);
        archive* reader = stream_.reader();
        archive_entry* entry = nullptr;
        int status = ARCHIVE_OK;
        while (isHeaderRead(status = archive_read_next_header(reader, &entry))) {
            if (cancelled(control_)) {
                return failCancelled(error_);
            }
            const std::optional<std::string> path = checker_.check(entry, error_);
            if (!path) {
                return false;
            }
            if (checker_.bundleName() != expected_.bundleName ||
                checker_.entryCount() > expected_.entryCount ||
                checker_.totalBytes() > expected_.totalBytes) {
                return fail(error_, std::string(texts::corruptPackage),
                            "the package differs from its signature");
            }
            archive_entry_copy_pathname(entry, path->c_str());
            archive_entry_set_perm(entry, installedMode(entry));
            if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
                return writeFailed(writer.get());
            }
            if (!copyData(reader, writer.get())) {
                return false;
            }
            if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
                return writeFailed(writer.get());
            }
        }
        if (status != ARCHIVE_EOF) {
            return fail(error_, std::string(texts::corruptPackage), archiveError(reader));
        }
        if (!checker_.complete(error_)) {
            return false;
        }
        if (archive_write_close(writer.get()) != ARCHIVE_OK) {
            return writeFailed(writer.get());
        }
        return true;
    }

    const EntryChecker& checker() const { return checker_; }

  private:
    bool writeFailed(archive* writer) {
        return failWriting(archive_errno(writer), target_, archiveError(writer), error_);
    }

    bool copyData(archive* reader, archive* writer) {
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(reader, &block, &size, &offset);
            if (status == ARCHIVE_EOF) {
                return true;
            }
            if (status != ARCHIVE_OK) {
                return fail(error_, std::string(texts::corruptPackage), archiveError(reader));
            }
            if (cancelled(control_)) {
                return failCancelled(error_);
            }
            // libarchive reports a failed or short write(2) as a warning, not an error.
            if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
                return writeFailed(writer);
            }
            if (control_.written != nullptr) {
                control_.written->fetch_add(size, std::memory_order_relaxed);
            }
        }
    }

    PackageStream& stream_;
    const fs::path& target_;
    const PackageInfo& expected_;
    const InstallControl& control_;
    PackageError* error_;
    EntryChecker checker_;
};

bool hasType(const fs::path& path, fs::file_type type) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == type;
}

bool isCompleteBundle(const fs::path& bundle) {
    return hasType(bundle, fs::file_type::directory) &&
           hasType(bundle / "Contents", fs::file_type::directory) &&
           hasType(bundle / "Contents" / "Info.plist", fs::file_type::regular);
}

// Only an earlier copy of a bundle may be replaced: a file, a link, a device or a folder that is
// no bundle at the destination belongs to somebody else.
bool destinationIsFree(const fs::path& destination, PackageError* error) {
    struct stat status {};
    if (lstat(destination.c_str(), &status) != 0) {
        return errno == ENOENT || fail(error, naming(texts::cannotAccess, destination),
                                       destination.string() + ": " + systemError(errno));
    }
    if (isCompleteBundle(destination)) {
        return true;
    }
    return fail(error, naming(texts::notAnApplication, destination),
                destination.string() + ": exists and is not an application bundle");
}

bool enoughSpace(const fs::path& target, const PackageInfo& expected, PackageError* error) {
    struct statvfs space {};
    if (statvfs(target.c_str(), &space) != 0) {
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
    return fail(error, std::string(texts::diskFull),
                target.string() + ": " + std::to_string(needed) + " bytes needed, " +
                    std::to_string(available) + " available");
}

// Folders the archive did not list were made with the process's umask; every folder ends up 0755.
bool normaliseFolders(const fs::path& bundle, PackageError* error) {
    std::error_code walk;
    for (fs::recursive_directory_iterator it(bundle, walk), end; !walk && it != end;
         it.increment(walk)) {
        if (it->symlink_status(walk).type() == fs::file_type::directory &&
            chmod(it->path().c_str(), 0755) != 0) {
            return fail(error, std::string(texts::corruptPackage),
                        it->path().string() + ": " + systemError(errno));
        }
    }
    return !walk && chmod(bundle.c_str(), 0755) == 0;
}

// Renames the new copy to `destination`. An older copy there swaps places with the new one in
// a single step, so that the destination never goes missing, not even when the process is killed;
// where the file system cannot swap, the older copy is first renamed to `aside` and is put back
// when the new copy cannot take its place. Either way the older copy ends up inside the scratch
// folder. The rename is flushed to the disk before it counts; when that fails, it is undone.
bool moveIntoPlace(const fs::path& fresh, const fs::path& destination, const fs::path& aside,
                   PackageError* error) {
    const std::string cannotMove = naming(texts::cannotMoveIntoPlace, destination);
    if (!destinationIsFree(destination, error)) {
        return false;
    }
    const bool replacing = hasType(destination, fs::file_type::directory);
    bool swapped = false;
    if (!replacing) {
        if (std::rename(fresh.c_str(), destination.c_str()) != 0) {
            return fail(error, cannotMove, "rename: " + systemError(errno));
        }
    } else if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) ==
               0) {
        swapped = true;
    } else if (errno != EINVAL && errno != ENOSYS) {
        return fail(error, cannotMove, "renameat2: " + systemError(errno));
    } else if (std::rename(destination.c_str(), aside.c_str()) != 0) {
        return fail(error, naming(texts::cannotReplaceOlder, destination),
                    "rename: " + systemError(errno));
    } else if (std::rename(fresh.c_str(), destination.c_str()) != 0) {
        const int renameError = errno;
        std::rename(aside.c_str(), destination.c_str());
        return fail(error, cannotMove, "rename: " + systemError(renameError));
    }

    const int folder = open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool durable = folder >= 0 && fsync(folder) == 0;
    const int syncError = errno;
    if (folder >= 0) {
        close(folder);
    }
    if (durable) {
        return true;
    }
    if (swapped) {
        renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE);
    } else if (replacing) {
        std::rename(destination.c_str(), fresh.c_str());
        std::rename(aside.c_str(), destination.c_str());
    } else {
        std::rename(destination.c_str(), fresh.c_str());
    }
    return failWriting(syncError, destination.parent_path(), "fsync: " + systemError(syncError),
                       error);
}

} // namespace

std::optional<PackageInfo> inspectPackage(const fs::path& package, PackageError* error) {
    const std::unique_ptr<PackageStream> stream = PackageStream::open(package, error);
    if (!stream) {
        return std::nullopt;
    }
    EntryChecker checker;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while (isHeaderRead(status = archive_read_next_header(stream->reader(), &entry))) {
        if (!checker.check(entry, error)) {
            return std::nullopt;
        }
        if (archive_read_data_skip(stream->reader()) != ARCHIVE_OK) {
            fail(error, std::string(texts::corruptPackage), archiveError(stream->reader()));
            return std::nullopt;
        }
    }
    if (status != ARCHIVE_EOF) {
        fail(error, std::string(texts::corruptPackage), archiveError(stream->reader()));
        return std::nullopt;
    }
    if (!checker.complete(error) || !stream->finish(error)) {
        return std::nullopt;
    }
    return PackageInfo{checker.bundleName(), checker.entryCount(), checker.totalBytes(),
                       stream->digest()};
}

InstallResult installPackage(const fs::path& package, const fs::path& targetFolder,
                             const PackageInfo& expected, const InstallControl& control) {
    InstallResult result;
    PackageError* error = &result.error;
    // Extraction changes the working directory, so relative paths are resolved first.
    std::error_code sourceError;
    std::error_code targetError;
    const fs::path source = fs::absolute(package, sourceError);
    const fs::path target = fs::absolute(targetFolder, targetError);
    if (sourceError || targetError) {
        fail(error, std::string(texts::cannotLocate),
             (sourceError ? sourceError : targetError).message());
        return result;
    }
    if (!isPlainBundleName(expected.bundleName)) {
        fail(error, std::string(texts::unsafePackage),
             "\"" + expected.bundleName + "\": not a bundle name");
        return result;
    }

    struct stat status {};
    if (stat(target.c_str(), &status) != 0) {
        const int statError = errno;
        fail(error,
             statError == ENOENT ? naming(texts::targetMissing, target)
                                 : naming(texts::cannotAccessTarget, target),
             target.string() + ": " + systemError(statError));
        return result;
    }
    if (!S_ISDIR(status.st_mode)) {
        fail(error, naming(texts::notAFolder, target), target.string() + ": not a folder");
        return result;
    }
    removeAbandonedScratchFolders(target);
    const fs::path destination = target / expected.bundleName;
    if (!destinationIsFree(destination, error) ||
        (control.checkFreeSpace && !enoughSpace(target, expected, error))) {
        return result;
    }
    const std::unique_ptr<PackageStream> stream = PackageStream::open(source, error);
    if (!stream) {
        return result;
    }

    const ScratchFolder scratch(target, expected.bundleName);
    if (scratch.error() != 0) {
        failWriting(scratch.error(), target,
                    scratch.path().string() + ": " + systemError(scratch.error()), error);
        return result;
    }
    {
        const WorkingDirectory workingDirectory(scratch.path());
        if (workingDirectory.error() != 0) {
            failWriting(workingDirectory.error(), target,
                        scratch.path().string() + ": " + systemError(workingDirectory.error()),
                        error);
            return result;
        }
        Extraction extraction(*stream, target, expected, control, error);
        if (!extraction.run()) {
            result.cancelled = cancelled(control);
            return result;
        }
        if (!stream->finish(error)) {
            return result;
        }
        if (stream->digest() != expected.sha512 ||
            extraction.checker().entryCount() != expected.entryCount ||
            extraction.checker().totalBytes() != expected.totalBytes) {
            fail(error, std::string(texts::corruptPackage),
                 "the package's content does not match its signature");
            return result;
        }
    }
    const fs::path fresh = scratch.path() / expected.bundleName;
    if (!isCompleteBundle(fresh)) {
        fail(error, std::string(texts::noApplication),
             expected.bundleName + "/Contents/Info.plist is missing after extraction");
        return result;
    }
    if (!normaliseFolders(fresh, error)) {
        return result;
    }
    // Everything unpacked reaches the disk before the new copy can replace the old one.
    if (syncfs(scratch.descriptor()) != 0) {
        failWriting(errno, target, "syncfs: " + systemError(errno), error);
        return result;
    }
    if (!moveIntoPlace(fresh, destination, scratch.path() / "previous", error)) {
        return result;
    }
    result.success = true;
    result.installedPath = destination;
    return result;
}

bool mayWriteFolder(const fs::path& folder) {
    return access(folder.c_str(), W_OK) == 0 || (errno != EACCES && errno != EPERM);
}

} // namespace kalderis
