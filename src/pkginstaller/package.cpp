#include "pkginstaller/package.h"

#include "pkginstaller/entry_check.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

namespace kalderis {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBlockSize = 64 * 1024;
constexpr int kExtractFlags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                              ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                              ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;
// Permission bits only: setuid, setgid and sticky bits are never installed.
constexpr mode_t kKeptModeBits = 0777;

struct ReadArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveFree>;
using WriteArchive = std::unique_ptr<archive, WriteArchiveFree>;

std::string quoted(const fs::path& path) {
    return "“" + path.string() + "”";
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
        return fail(error, "磁盘空间不足，无法完成安装。", std::move(detail));
    }
    return fail(error, "无法写入目标文件夹" + quoted(target) + "。", std::move(detail));
}

// Opening the file first tells a package that cannot be opened from one whose content is
// damaged: the archive library already reads and unpacks the first bytes while it opens.
// O_NONBLOCK keeps a fifo given as the package from blocking here.
ReadArchive openPackage(const fs::path& package, PackageError* error) {
    const std::string cannotOpen = "无法打开安装包" + quoted(package) + "。";
    const int file = open(package.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        fail(error, cannotOpen, package.string() + ": " + systemError(errno));
        return nullptr;
    }
    struct stat status {};
    const bool regular = fstat(file, &status) == 0 && S_ISREG(status.st_mode);
    close(file);
    if (!regular) {
        fail(error, cannotOpen, package.string() + ": not a regular file");
        return nullptr;
    }
    ReadArchive reader(archive_read_new());
    if (!reader) {
        fail(error, cannotOpen, systemError(ENOMEM));
        return nullptr;
    }
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), package.c_str(), kReadBlockSize) != ARCHIVE_OK) {
        fail(error, kCorruptPackage, archiveError(reader.get()));
        return nullptr;
    }
    return reader;
}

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

// A folder that is removed with everything in it when the installation leaves its scope, whether
// it succeeded (then only the replaced older copy is still inside) or not.
class ScratchFolder {
  public:
    explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
    ~ScratchFolder() { removeTree(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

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

bool copyData(archive* reader, archive* writer, const fs::path& target, PackageError* error) {
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            return true;
        }
        if (status < ARCHIVE_WARN) {
            return fail(error, kCorruptPackage, archiveError(reader));
        }
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
            return failWriting(archive_errno(writer), target, archiveError(writer), error);
        }
    }
}

// Extracts every entry of the package below `scratch`, checking each one again as it goes.
bool extract(const fs::path& package, const fs::path& scratch, const std::string& bundleName,
             PackageError* error) {
    ReadArchive reader = openPackage(package, error);
    if (!reader) {
        return false;
    }
    const fs::path target = scratch.parent_path();
    const WorkingDirectory workingDirectory(scratch);
    if (workingDirectory.error() != 0) {
        return failWriting(workingDirectory.error(), target,
                           scratch.string() + ": " + systemError(workingDirectory.error()), error);
    }
    // Declared after the working directory: closing the writer finishes folder modes and times
    // through relative paths, so it must happen before the working directory is restored.
    WriteArchive writer(archive_write_disk_new());
    if (!writer) {
        return fail(error, kCorruptPackage, systemError(ENOMEM));
    }
    archive_write_disk_set_options(writer.get(), kExtractFlags);

    EntryChecker checker;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while (isHeaderRead(status = archive_read_next_header(reader.get(), &entry))) {
        const std::optional<std::string> path = checker.check(entry, error);
        if (!path) {
            return false;
        }
        if (checker.bundleName() != bundleName) {
            return fail(error, kUnsafePackage, "the package changed while it was installed");
        }
        archive_entry_copy_pathname(entry, path->c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & kKeptModeBits);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            return failWriting(archive_errno(writer.get()), target, archiveError(writer.get()),
                               error);
        }
        if (!copyData(reader.get(), writer.get(), target, error)) {
            return false;
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            return failWriting(archive_errno(writer.get()), target, archiveError(writer.get()),
                               error);
        }
    }
    if (status != ARCHIVE_EOF) {
        return fail(error, kCorruptPackage, archiveError(reader.get()));
    }
    if (!checker.complete(error)) {
        return false;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return failWriting(archive_errno(writer.get()), target, archiveError(writer.get()), error);
    }
    return true;
}

bool hasType(const fs::path& path, fs::file_type type) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == type;
}

bool isCompleteBundle(const fs::path& bundle) {
    return hasType(bundle, fs::file_type::directory) &&
           hasType(bundle / "Contents", fs::file_type::directory) &&
           hasType(bundle / "Contents" / "Info.plist", fs::file_type::regular);
}

// Renames the new copy to `destination`. An older copy there swaps places with the new one in
// a single step, so that the destination never goes missing, not even when the process is killed;
// where the file system cannot swap, the older copy is first renamed to `aside` and is put back
// when the new copy cannot take its place. Either way the older copy ends up inside the scratch
// folder.
bool moveIntoPlace(const fs::path& fresh, const fs::path& destination, const fs::path& aside,
                   PackageError* error) {
    const std::string cannotMove = "无法将应用程序放到" + quoted(destination) + "。";
    struct stat status {};
    if (lstat(destination.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            return fail(error, cannotMove, destination.string() + ": " + systemError(errno));
        }
        if (std::rename(fresh.c_str(), destination.c_str()) != 0) {
            return fail(error, cannotMove, "rename: " + systemError(errno));
        }
        return true;
    }
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return fail(error, cannotMove, "renameat2: " + systemError(errno));
    }
    if (std::rename(destination.c_str(), aside.c_str()) != 0) {
        return fail(error, "无法替换已安装的旧版本" + quoted(destination) + "。",
                    "rename: " + systemError(errno));
    }
    if (std::rename(fresh.c_str(), destination.c_str()) != 0) {
        const int renameError = errno;
        std::rename(aside.c_str(), destination.c_str());
        return fail(error, cannotMove, "rename: " + systemError(renameError));
    }
    return true;
}

} // namespace

std::optional<PackageInfo> readPackage(const fs::path& package, PackageError* error) {
    ReadArchive reader = openPackage(package, error);
    if (!reader) {
        return std::nullopt;
    }
    EntryChecker checker;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while (isHeaderRead(status = archive_read_next_header(reader.get(), &entry))) {
        if (!checker.check(entry, error)) {
            return std::nullopt;
        }
        if (archive_read_data_skip(reader.get()) != ARCHIVE_OK) {
            fail(error, kCorruptPackage, archiveError(reader.get()));
            return std::nullopt;
        }
    }
    if (status != ARCHIVE_EOF) {
        fail(error, kCorruptPackage, archiveError(reader.get()));
        return std::nullopt;
    }
    if (!checker.complete(error)) {
        return std::nullopt;
    }
    return PackageInfo{checker.bundleName(), checker.entryCount(), checker.totalBytes()};
}

InstallResult installPackage(const fs::path& package, const fs::path& targetFolder) {
    InstallResult result;
    // Extraction changes the working directory, so relative paths are resolved first.
    std::error_code sourceError;
    std::error_code targetError;
    const fs::path source = fs::absolute(package, sourceError);
    const fs::path target = fs::absolute(targetFolder, targetError);
    if (sourceError || targetError) {
        fail(&result.error, "无法确定安装包和目标文件夹的位置。",
             (sourceError ? sourceError : targetError).message());
        return result;
    }

    const std::optional<PackageInfo> info = readPackage(source, &result.error);
    if (!info) {
        return result;
    }

    struct stat status {};
    if (stat(target.c_str(), &status) != 0) {
        const int statError = errno;
        fail(&result.error,
             statError == ENOENT ? "目标文件夹" + quoted(target) + "不存在。"
                                 : "无法访问目标文件夹" + quoted(target) + "。",
             target.string() + ": " + systemError(statError));
        return result;
    }
    if (!S_ISDIR(status.st_mode)) {
        fail(&result.error, quoted(target) + "不是文件夹。", target.string() + ": not a folder");
        return result;
    }

    std::string scratchName = (target / ("." + info->bundleName + ".installing-XXXXXX")).string();
    if (mkdtemp(scratchName.data()) == nullptr) {
        const int createError = errno;
        failWriting(createError, target, scratchName + ": " + systemError(createError),
                    &result.error);
        return result;
    }
    const ScratchFolder scratch(scratchName);
    if (!extract(source, scratch.path(), info->bundleName, &result.error)) {
        return result;
    }
    const fs::path fresh = scratch.path() / info->bundleName;
    if (!isCompleteBundle(fresh)) {
        fail(&result.error, "安装包中没有可安装的应用程序。",
             info->bundleName + "/Contents/Info.plist is missing after extraction");
        return result;
    }
    const fs::path destination = target / info->bundleName;
    if (!moveIntoPlace(fresh, destination, scratch.path() / "previous", &result.error)) {
        return result;
    }
    result.success = true;
    result.installedPath = destination;
    return result;
}

} // namespace kalderis
