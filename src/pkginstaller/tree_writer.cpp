/*
 * Unpacks a package's archive stream into folders, files and links below a root folder.
 * Extraction::run() takes one header at a time, has the checker judge it and compares the running
 * totals with the signed description before unpack() passes the entry to the writer. A file goes
 * through createFile(), write() for each data block and finishFile(), which sets length, mode and
 * time last. A false result from any step ends the run.
 */
#include "pkginstaller/tree_writer.h"

#include "handles/folders.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace kalderis {
namespace {

using handles::Fd;

// The mode an entry is installed with: nobody but the owner may change what is installed, and
// everybody may read and run it.
mode_t installedMode(archive_entry* entry) {
    // Of the archive's own permissions only the owner's execute bit counts: 0700 becomes 0755,
    // 0600 becomes 0644, and a set-user-ID bit is dropped.
    if (archive_entry_filetype(entry) == AE_IFDIR || (archive_entry_perm(entry) & S_IXUSR) != 0) {
        return 0755;
    }
    return 0644;
}

std::string nameOf(const std::string& path) {
    // Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    return path.substr(path.rfind('/') + 1);
}

} // namespace

bool TreeWriter::folder(const std::string& path) {
    const Fd made = handles::openFolderBeneath(root_, path, true);
    // fchmod() sets exactly this mode, whatever the umask is.
    if (!made || fchmod(made.get(), 0755) != 0) {
        return failed(errno, path);
    }
    return true;
}

Fd TreeWriter::createFile(const std::string& path) {
    const int parent = parentOf(path);
    if (parent < 0) {
        failed(errno, path);
        return Fd();
    }
    // O_EXCL makes an existing name fail with EEXIST, which is reported as a repeated entry. The
    // file stays private at 0600 until finishFile() gives it its final mode.
    Fd file(openat(parent, nameOf(path).c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        errno == EEXIST ? failTwice(path) : failed(errno, path);
    }
    return file;
}

bool TreeWriter::write(int file, const std::string& path, const void* data, std::size_t size,
                       std::uint64_t offset) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite() may take only part: if 4 of 10 bytes go out at offset 100, the next turn writes
        // 6 at 104. A result of 0 becomes EIO below, or the loop might never end.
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

bool TreeWriter::finishFile(Fd file, const std::string& path, std::uint64_t size, mode_t mode,
                            const timespec& modified) {
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    // futimens() comes last because ftruncate() can change the modification time. ftruncate() also
    // gives the file its full length when it ends in a hole that no block covered.
    if (ftruncate(file.get(), static_cast<off_t>(size)) != 0 || fchmod(file.get(), mode) != 0 ||
        futimens(file.get(), times) != 0) {
        return failed(errno, path);
    }
    // Closed by hand because close() can still report a failed write, which a destructor could not
    // pass on.
    if (close(file.release()) != 0) {
        return failed(errno, path);
    }
    return true;
}

bool TreeWriter::symlink(const std::string& path, const char* target) {
    const int parent = parentOf(path);
    if (parent < 0 || symlinkat(target, parent, nameOf(path).c_str()) != 0) {
        return errno == EEXIST ? failTwice(path) : failed(errno, path);
    }
    return true;
}

int TreeWriter::parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
    // The last parent stays open, so neighbouring entries of one folder share one lookup. The
    // descriptor returned still belongs to parent_ and is good only until a call for another
    // folder.
    if (!parent_ || parent != parentPath_) {
        parent_ = handles::openFolderBeneath(root_, parent, true);
        parentPath_ = parent;
    }
    return parent_ ? parent_.get() : -1;
}

bool TreeWriter::failed(int errorNumber, const std::string& path) {
    return failWriting(errorNumber, targetPath_, path + ": " + systemError(errorNumber), error_);
}

bool TreeWriter::failTwice(const std::string& path) {
    return fail(error_, Problem::UnsafePackage, {}, "\"" + path + "\": the entry appears twice");
}

bool Extraction::run() {
    archive* reader = stream_.reader();
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while (isHeaderRead(status = archive_read_next_header(reader, &entry))) {
        if (control_.cancelled()) {
            return failCancelled(error_);
        }
        const std::optional<std::string> path = checker_.check(entry, error_);
        if (!path) {
            return false;
        }
        // The totals build up entry by entry, so part-way only an excess proves a difference.
        // Testing before unpack() keeps the offending entry from being written.
        if (checker_.bundleName() != expected_.bundleName ||
            checker_.entryCount() > expected_.entryCount ||
            checker_.totalBytes() > expected_.totalBytes) {
            return failCorrupt(error_, "the package differs from its signature");
        }
        if (!unpack(reader, entry, *path)) {
            return false;
        }
    }
    // The loop ends both at the archive's end and on a fault; only the status tells them apart.
    if (status != ARCHIVE_EOF) {
        return stream_.describeFault(error_, archiveError(reader));
    }
    return checker_.complete(error_);
}

bool Extraction::unpack(archive* reader, archive_entry* entry, const std::string& path) {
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
                              size > 0 ? static_cast<std::uint64_t>(size) : 0, installedMode(entry),
                              modified);
}

bool Extraction::copyData(archive* reader, int file, const std::string& path) {
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        // Each block carries its own offset, so the holes of a sparse file are passed over without
        // being written.
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            return true;
        }
        if (status != ARCHIVE_OK) {
            return stream_.describeFault(error_, archiveError(reader));
        }
        if (control_.cancelled()) {
            return failCancelled(error_);
        }
        if (!writer_.write(file, path, block, size, static_cast<std::uint64_t>(offset))) {
            return false;
        }
        if (control_.written != nullptr) {
            // Relaxed order is enough for a bare running count; it adds the bytes written, not the
            // holes between them.
            control_.written->fetch_add(size, std::memory_order_relaxed);
        }
    }
}

} // namespace kalderis
