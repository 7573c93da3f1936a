#include "pkginstaller/package.h"

#include "pkginstaller/entry_check.h"
#include "pkginstaller/handles.h"
#include "pkginstaller/signature.h"
#include "texts/texts.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using handles::Fd;

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr const char* kScratchMarker = ".installing-";
constexpr const char* kAsideName = "previous";
// Another installation holds the target's lock only while it sweeps, makes its scratch folder or
// swaps its copy into place: moments, not minutes.
constexpr auto kLockPatience = std::chrono::seconds(30);
constexpr auto kLockPoll = std::chrono::milliseconds(20);

struct ReadArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveFree>;

std::string systemError(int error) {
    return std::generic_category().message(error);
}

std::string archiveError(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown archive error";
}

bool fail(PackageError* error, Problem problem, std::vector<std::string> values,
          std::string detail) {
    if (error != nullptr) {
        *error = {problem, std::move(values), std::move(detail)};
    }
    return false;
}

bool failCorrupt(PackageError* error, std::string detail) {
    return fail(error, Problem::CorruptPackage, {}, std::move(detail));
}

bool isOutOfSpace(int error) {
    return error == ENOSPC || error == EDQUOT;
}

bool failWriting(int errorNumber, const std::string& target, std::string detail,
                 PackageError* error) {
    if (isOutOfSpace(errorNumber)) {
        return fail(error, Problem::DiskFull, {}, std::move(detail));
    }
    return fail(error, Problem::CannotWriteTarget, {target}, std::move(detail));
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

bool cancelled(const InstallControl& control) {
    return control.cancel != nullptr && control.cancel->load(std::memory_order_relaxed);
}

bool failCancelled(PackageError* error) {
    return fail(error, Problem::Cancelled, {}, "cancelled by the user");
}

// How far a package may be read: its signed size, and the signed size of its inflated stream.
// None for a package that is only being inspected.
struct Bounds {
    std::uint64_t packageBytes = 0;
    std::uint64_t archiveBytes = 0;
};
using OptionalBounds = std::optional<Bounds>;

// The package read once, front to back: its bytes are hashed as they are read and inflated for the
// archive library, which sees only the tar stream. Inflating with the gzip wrapper checks the
// stream's CRC and length at its end, which the archive library's own gzip reader never reaches
// because it stops at the tar end marker. Reading stops at the first byte past either bound.
class PackageStream {
  public:
    PackageStream(const PackageStream&) = delete;
    PackageStream& operator=(const PackageStream&) = delete;
    ~PackageStream() { inflateEnd(&stream_); }

    static std::unique_ptr<PackageStream> open(const fs::path& package,
                                               const OptionalBounds& bounds,
                                               const InstallControl& control, PackageError* error) {
        const std::vector<std::string> named = {package.string()};
        // O_NONBLOCK keeps a fifo given as the package from blocking here.
        Fd file(::open(package.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!file) {
            fail(error, Problem::CannotOpenPackage, named,
                 package.string() + ": " + systemError(errno));
            return nullptr;
        }
        struct stat status {};
        if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            fail(error, Problem::CannotOpenPackage, named,
                 package.string() + ": not a regular file");
            return nullptr;
        }
        if (bounds && static_cast<std::uint64_t>(status.st_size) != bounds->packageBytes) {
            failCorrupt(error, "the package has " + std::to_string(status.st_size) +
                                   " bytes, its signature says " +
                                   std::to_string(bounds->packageBytes));
            return nullptr;
        }
        std::unique_ptr<PackageStream> stream(new PackageStream(std::move(file), bounds, control));
        if (inflateInit2(&stream->stream_, 16 + MAX_WBITS) != Z_OK || !stream->reader_) {
            fail(error, Problem::CannotOpenPackage, named, systemError(ENOMEM));
            return nullptr;
        }
        archive_read_support_format_tar(stream->reader_.get());
        if (archive_read_open(stream->reader_.get(), stream.get(), nullptr, &PackageStream::read,
                              nullptr) != ARCHIVE_OK) {
            stream->describeFault(error, archiveError(stream->reader_.get()));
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
                return describeFault(error, problem_);
            }
        }
        unsigned char extra = 0;
        if (stream_.avail_in != 0 || ::read(file_.get(), &extra, 1) != 0) {
            return failCorrupt(error, "data after the end of the compressed stream");
        }
        const std::optional<Digest> digest = hash_.finish();
        if (!digest) {
            return failCorrupt(error, "the digest of the package could not be computed");
        }
        digest_ = *digest;
        return true;
    }

    // A fault met while reading, as the reader's own cancellation or a damaged package.
    bool describeFault(PackageError* error, std::string detail) const {
        return cancelled_ ? failCancelled(error) : failCorrupt(error, std::move(detail));
    }

    const Digest& digest() const { return digest_; }
    std::uint64_t bytesRead() const { return read_; }
    std::uint64_t bytesInflated() const { return inflated_; }

  private:
    PackageStream(Fd file, const OptionalBounds& bounds, const InstallControl& control)
        : file_(std::move(file)), bounds_(bounds), control_(control), input_(kBufferSize),
          output_(kBufferSize), reader_(archive_read_new()) {}

    static la_ssize_t read(archive* reader, void* self, const void** buffer) {
        auto* stream = static_cast<PackageStream*>(self);
        const la_ssize_t size = stream->inflateSome(buffer);
        if (size < 0) {
            archive_set_error(reader, EIO, "%s", stream->problem_.c_str());
        }
        return size;
    }

    la_ssize_t stop(std::string problem) {
        problem_ = std::move(problem);
        return -1;
    }

    // The next piece of the tar stream; 0 at its end, -1 with `problem_` set on a fault.
    la_ssize_t inflateSome(const void** buffer) {
        while (!ended_) {
            if (cancelled(control_)) {
                cancelled_ = true;
                return stop("cancelled by the user");
            }
            if (stream_.avail_in == 0) {
                const ssize_t got = ::read(file_.get(), input_.data(), input_.size());
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    return stop(got < 0 ? systemError(errno)
                                        : "the compressed stream is truncated");
                }
                read_ += static_cast<std::uint64_t>(got);
                if (bounds_ && read_ > bounds_->packageBytes) {
                    return stop("the package grew past its signed size");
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
                return stop(stream_.msg != nullptr ? stream_.msg
                                                   : "the compressed stream is damaged");
            }
            const std::size_t produced = output_.size() - stream_.avail_out;
            inflated_ += produced;
            if (bounds_ && inflated_ > bounds_->archiveBytes) {
                return stop("the archive inflates past its signed size of " +
                            std::to_string(bounds_->archiveBytes) + " bytes");
            }
            if (produced > 0) {
                *buffer = output_.data();
                return static_cast<la_ssize_t>(produced);
            }
        }
        return 0;
    }

    Fd file_;
    OptionalBounds bounds_;
    const InstallControl& control_;
    z_stream stream_{};
    std::vector<unsigned char> input_;
    std::vector<unsigned char> output_;
    Sha512 hash_;
    Digest digest_{};
    std::uint64_t read_ = 0;
    std::uint64_t inflated_ = 0;
    bool ended_ = false;
    bool cancelled_ = false;
    std::string problem_;
    ReadArchive reader_;
};

bool isHeaderRead(int status) {
    return status == ARCHIVE_OK || status == ARCHIVE_WARN;
}

// The lock that serialises, per target folder, the sweeping of abandoned scratch folders, the
// making of a new one, and the swap of a copy into place. Its file belongs to the installing user
// and nobody else may open it, so nobody else can hold it.
class TargetLock {
  public:
    TargetLock(int target, const std::string& targetPath, const InstallControl& control,
               PackageError* error)
        : targetPath_(targetPath), control_(control), error_(error) {
        file_ = Fd(openat(target, kTargetLockName,
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        struct stat status {};
        if (!file_) {
            failWriting(errno, targetPath,
                        joined(targetPath, kTargetLockName) + ": " + systemError(errno), error);
            return;
        }
        if (fstat(file_.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != geteuid()) {
            fail(error, Problem::UnsafeTarget,
                 {targetPath, joined(targetPath, kTargetLockName),
                  handles::ownerName(status.st_uid)},
                 "the lock file is not this user's own");
            file_ = Fd();
        }
    }

    bool usable() const { return static_cast<bool>(file_); }

    // Waits a bounded time for the lock, giving up on Cancel.
    bool lock() {
        const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
        while (flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                return failWriting(errno, targetPath_, "flock: " + systemError(errno), error_);
            }
            if (cancelled(control_)) {
                return failCancelled(error_);
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return fail(error_, Problem::Busy, {targetPath_},
                            "another installation holds " + joined(targetPath_, kTargetLockName));
            }
            std::this_thread::sleep_for(kLockPoll);
        }
        return true;
    }

    void unlock() { flock(file_.get(), LOCK_UN); }

  private:
    Fd file_;
    std::string targetPath_;
    const InstallControl& control_;
    PackageError* error_;
};

// A hidden folder inside the target where the new copy is unpacked, locked for as long as this
// installation runs so that another installer can tell it from one a killed installer left. It is
// removed with everything in it when the installation leaves its scope, unless it holds an older
// copy that could not be put back.
class ScratchFolder {
  public:
    ScratchFolder(int target, const std::string& bundleName) : target_(target) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            unsigned char random[6];
            if (getrandom(random, sizeof random, 0) != sizeof random) {
                error_ = errno;
                return;
            }
            std::string name = "." + bundleName + kScratchMarker;
            for (const unsigned char byte : random) {
                name += "0123456789abcdef"[byte >> 4];
                name += "0123456789abcdef"[byte & 0xf];
            }
            if (mkdirat(target, name.c_str(), 0700) == 0) {
                name_ = name;
                break;
            }
            if (errno != EEXIST) {
                error_ = errno;
                return;
            }
        }
        folder_ =
            Fd(openat(target, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (name_.empty() || !folder_ || flock(folder_.get(), LOCK_EX | LOCK_NB) != 0) {
            error_ = name_.empty() ? EEXIST : errno;
        }
    }
    ~ScratchFolder() {
        if (folder_ && !keep_) {
            handles::removeOpenedFolder(target_, name_, folder_.get(), nullptr);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    int error() const { return error_; }
    const std::string& name() const { return name_; }
    int descriptor() const { return folder_.get(); }
    // Leaves the folder where it is: it holds something that must not be lost.
    void keep() { keep_ = true; }

  private:
    int target_;
    std::string name_;
    Fd folder_;
    int error_ = 0;
    bool keep_ = false;
};

// Removes the scratch folders of installations into `target` that were killed: this user's own
// that no running installer holds locked. Run under the target's lock, while no installer can be
// between making its scratch folder and locking it.
void removeAbandonedScratchFolders(int target, std::vector<std::string>* leftovers) {
    const int listing = dup(target);
    DIR* folder = listing >= 0 ? fdopendir(listing) : nullptr;
    if (folder == nullptr) {
        if (listing >= 0) {
            close(listing);
        }
        return;
    }
    std::vector<std::pair<std::string, Fd>> abandoned;
    while (const dirent* item = readdir(folder)) {
        const std::string name = item->d_name;
        if (!name.starts_with('.') || name.find(kScratchMarker) == std::string::npos) {
            continue;
        }
        Fd held(openat(target, item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (held && fstat(held.get(), &status) == 0 && status.st_uid == geteuid() &&
            flock(held.get(), LOCK_EX | LOCK_NB) == 0) {
            abandoned.emplace_back(name, std::move(held));
        }
    }
    closedir(folder);
    for (const auto& [name, held] : abandoned) {
        std::string failed;
        if (const int error = handles::removeOpenedFolder(target, name, held.get(), &failed)) {
            leftovers->push_back(failed + ": " + systemError(error));
        }
    }
}

// The mode an entry is installed with: nobody but the owner may change what is installed, and
// everybody may read and run it.
mode_t installedMode(archive_entry* entry) {
    if (archive_entry_filetype(entry) == AE_IFDIR || (archive_entry_perm(entry) & S_IXUSR) != 0) {
        return 0755;
    }
    return 0644;
}

// Writes the entries of a package below one folder, through descriptors: every folder on the way
// is opened without following a link, and every file is made new, never written through an
// existing name.
class TreeWriter {
  public:
    TreeWriter(int root, const std::string& targetPath, PackageError* error)
        : root_(root), targetPath_(targetPath), error_(error) {}

    bool folder(const std::string& path) {
        const Fd made = handles::openFolderBeneath(root_, path, true);
        if (!made || fchmod(made.get(), 0755) != 0) {
            return failed(errno, path);
        }
        return true;
    }

    // A new file `path`, empty and private until finishFile() gives it its mode.
    Fd createFile(const std::string& path) {
        const int parent = parentOf(path);
        if (parent < 0) {
            failed(errno, path);
            return Fd();
        }
        Fd file(openat(parent, nameOf(path).c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) {
            errno == EEXIST ? failTwice(path) : failed(errno, path);
        }
        return file;
    }

    bool write(int file, const std::string& path, const void* data, std::size_t size,
               std::uint64_t offset) {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t done = pwrite(file, bytes, size, static_cast<off_t>(offset));
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done <= 0) {
                return failed(done < 0 ? errno : EIO, path);
            }
            bytes += done;
            size -= static_cast<std::size_t>(done);
            offset += static_cast<std::uint64_t>(done);
        }
        return true;
    }

    bool finishFile(Fd file, const std::string& path, std::uint64_t size, mode_t mode,
                    const timespec& modified) {
        const timespec times[2] = {{0, UTIME_OMIT}, modified};
        if (ftruncate(file.get(), static_cast<off_t>(size)) != 0 || fchmod(file.get(), mode) != 0 ||
            futimens(file.get(), times) != 0) {
            return failed(errno, path);
        }
        if (close(file.release()) != 0) {
            return failed(errno, path);
        }
        return true;
    }

    bool symlink(const std::string& path, const char* target) {
        const int parent = parentOf(path);
        if (parent < 0 || symlinkat(target, parent, nameOf(path).c_str()) != 0) {
            return errno == EEXIST ? failTwice(path) : failed(errno, path);
        }
        return true;
    }

  private:
    static std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

    int parentOf(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        if (!parent_ || parent != parentPath_) {
            parent_ = handles::openFolderBeneath(root_, parent, true);
            parentPath_ = parent;
        }
        return parent_ ? parent_.get() : -1;
    }

    bool failed(int errorNumber, const std::string& path) {
        return failWriting(errorNumber, targetPath_, path + ": " + systemError(errorNumber),
                           error_);
    }

    bool failTwice(const std::string& path) {
        return fail(error_, Problem::UnsafePackage, {},
                    "\"" + path + "\": the entry appears twice");
    }

    int root_;
    const std::string& targetPath_;
    PackageError* error_;
    std::string parentPath_;
    Fd parent_;
};

class Extraction {
  public:
    Extraction(PackageStream& stream, int root, const std::string& targetPath,
               const PackageInfo& expected, const InstallControl& control, PackageError* error)
        : stream_(stream), writer_(root, targetPath, error), expected_(expected), control_(control),
          error_(error) {}

    // Unpacks every entry of the package below the scratch folder, checking each one again and
    // holding it to the signed description as it goes.
    bool run() {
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
                return failCorrupt(error_, "the package differs from its signature");
            }
            if (!unpack(reader, entry, *path)) {
                return false;
            }
        }
        if (status != ARCHIVE_EOF) {
            return stream_.describeFault(error_, archiveError(reader));
        }
        return checker_.complete(error_);
    }

    const EntryChecker& checker() const { return checker_; }

  private:
    bool unpack(archive* reader, archive_entry* entry, const std::string& path) {
        switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
            return writer_.folder(path);
        case AE_IFLNK:
            return writer_.symlink(path, archive_entry_symlink(entry));
        default:
            break;
        }
        Fd file = writer_.createFile(path);
        if (!file || !copyData(reader, file.get(), path)) {
            return false;
        }
        const timespec modified{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
        const la_int64_t size = archive_entry_size(entry);
        return writer_.finishFile(std::move(file), path,
                                  size > 0 ? static_cast<std::uint64_t>(size) : 0,
                                  installedMode(entry), modified);
    }

    bool copyData(archive* reader, int file, const std::string& path) {
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(reader, &block, &size, &offset);
            if (status == ARCHIVE_EOF) {
                return true;
            }
            if (status != ARCHIVE_OK) {
                return stream_.describeFault(error_, archiveError(reader));
            }
            if (cancelled(control_)) {
                return failCancelled(error_);
            }
            if (!writer_.write(file, path, block, size, static_cast<std::uint64_t>(offset))) {
                return false;
            }
            if (control_.written != nullptr) {
                control_.written->fetch_add(size, std::memory_order_relaxed);
            }
        }
    }

    PackageStream& stream_;
    TreeWriter writer_;
    const PackageInfo& expected_;
    const InstallControl& control_;
    PackageError* error_;
    EntryChecker checker_;
};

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

// The release the installed copy was installed from, by its receipt; nothing when it has none
// (installed by other means), and false when its receipt cannot be read.
bool readInstalledRelease(int bundle, std::optional<Release>* release) {
    const Fd contents(openat(bundle, "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!contents) {
        return false;
    }
    const std::optional<std::string> text =
        handles::readSmallFile(contents.get(), kReceiptName, 4096, false);
    if (!text) {
        return errno == ENOENT;
    }
    const std::optional<PackageInfo> info = parseSignature(*text);
    if (!info) {
        return false;
    }
    *release = info->release;
    return true;
}

std::string releaseName(const Release& release) {
    return texts::fill(texts::releaseName,
                       {{"version", release.version}, {"serial", std::to_string(release.serial)}});
}

// Refuses a release older than the installed copy's, unless the administrator allowed it.
bool mayReplace(const Destination& destination, const std::string& path,
                const PackageInfo& expected, const InstallControl& control, PackageError* error) {
    if (!destination.exists || control.allowDowngrade) {
        return true;
    }
    std::optional<Release> installed;
    if (!readInstalledRelease(destination.bundle.get(), &installed)) {
        return fail(error, Problem::InstalledReleaseUnknown, {path},
                    path + "/Contents/" + kReceiptName +
                        ": unreadable; --allow-downgrade replaces "
                        "the copy anyway");
    }
    if (installed && isOlder(expected.release, *installed)) {
        return fail(
            error, Problem::Downgrade, {releaseName(*installed), releaseName(expected.release)},
            "installed " + installed->version + " serial " + std::to_string(installed->serial) +
                ", offered " + expected.release.version + " serial " +
                std::to_string(expected.release.serial) + "; --allow-downgrade installs it anyway");
    }
    return true;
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

// The installed copy keeps the signature it was installed from, for the next installation's
// check against older releases.
bool writeReceipt(int scratch, const PackageInfo& expected, const std::string& targetPath,
                  PackageError* error) {
    const std::string contentsPath = expected.bundleName + "/Contents";
    const std::string path = contentsPath + "/" + kReceiptName;
    const Fd contents = handles::openFolderBeneath(scratch, contentsPath);
    if (!contents || (unlinkat(contents.get(), kReceiptName, 0) != 0 && errno != ENOENT)) {
        return failWriting(errno, targetPath, path + ": " + systemError(errno), error);
    }
    const Fd file(openat(contents.get(), kReceiptName,
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file || fchmod(file.get(), 0644) != 0 ||
        write(file.get(), expected.receipt.data(), expected.receipt.size()) !=
            static_cast<ssize_t>(expected.receipt.size())) {
        return failWriting(errno, targetPath, path + ": " + systemError(errno), error);
    }
    return true;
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
        if (destination &&
            !mayReplace(*destination, destinationPath_, expected_, control_, error_)) {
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

std::optional<PackageInfo> inspectPackage(const fs::path& package, PackageError* error) {
    const InstallControl control;
    const std::unique_ptr<PackageStream> stream =
        PackageStream::open(package, std::nullopt, control, error);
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
            failCorrupt(error, archiveError(stream->reader()));
            return std::nullopt;
        }
    }
    if (status != ARCHIVE_EOF) {
        failCorrupt(error, archiveError(stream->reader()));
        return std::nullopt;
    }
    if (!checker.complete(error) || !stream->finish(error)) {
        return std::nullopt;
    }
    PackageInfo info;
    info.bundleName = checker.bundleName();
    info.entryCount = checker.entryCount();
    info.totalBytes = checker.totalBytes();
    info.packageBytes = stream->bytesRead();
    info.archiveBytes = stream->bytesInflated();
    info.sha512 = stream->digest();
    return info;
}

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
    handles::Refusal ignored;
    const std::optional<Fd> first = handles::openTrustedFolder(one->first.string(), &ignored);
    const std::optional<Fd> second = handles::openTrustedFolder(other->first.string(), &ignored);
    struct stat a {};
    struct stat b {};
    return first && second && fstat(first->get(), &a) == 0 && fstat(second->get(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace kalderis
