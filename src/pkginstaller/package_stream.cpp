/*
 * Reads a gzipped tar package in one pass and checks it on the way. Control runs from the archive
 * library through the read callback into inflateSome, which refills the input buffer from the
 * file, hashes those bytes, inflates them and hands the result back. Once the entries have been
 * read, finish must be called: it drains what the library left unread, refuses trailing data and
 * sets the digest, which holds zeros until then. A fault leaves its words in problem_ and a
 * cancellation sets cancelled_, from which describeFault picks the kind of error.
 */
#include "pkginstaller/package_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using handles::Fd;

constexpr std::size_t kBufferSize = 256 * 1024;

} // namespace

std::unique_ptr<PackageStream> PackageStream::open(const fs::path& package,
                                                   const OptionalBounds& bounds,
                                                   const InstallControl& control,
                                                   PackageError* error) {
    const std::vector<std::string> named = {package.string()};
    // O_NONBLOCK keeps a fifo given as the package from blocking here.
    Fd file(::open(package.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        fail(error, Problem::CannotOpenPackage, named,
             package.string() + ": " + systemError(errno));
        return nullptr;
    }
    struct stat status {};
    // Checked on the open descriptor, not the path, so the answer holds for the very file that is
    // read afterwards.
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        fail(error, Problem::CannotOpenPackage, named, package.string() + ": not a regular file");
        return nullptr;
    }
    // Refuses a wrong size before a byte is read; a file that grows later is caught by the count
    // in inflateSome.
    if (bounds && static_cast<std::uint64_t>(status.st_size) != bounds->packageBytes) {
        failCorrupt(error, "the package has " + std::to_string(status.st_size) +
                               " bytes, its signature says " +
                               std::to_string(bounds->packageBytes));
        return nullptr;
    }
    std::unique_ptr<PackageStream> stream(new PackageStream(std::move(file), bounds, control));
    // Adding 16 to the window bits makes zlib accept only a gzip wrapper. reader_ is null when
    // archive_read_new found no memory.
    if (inflateInit2(&stream->stream_, 16 + MAX_WBITS) != Z_OK || !stream->reader_) {
        fail(error, Problem::CannotOpenPackage, named, systemError(ENOMEM));
        return nullptr;
    }
    // No decompression filter is enabled, because the library is handed bytes that are already
    // inflated.
    archive_read_support_format_tar(stream->reader_.get());
    // The library keeps the stream's address for its callback, so the object must not move.
    // Opening may already read, and so may meet a damaged package or a cancellation.
    if (archive_read_open(stream->reader_.get(), stream.get(), nullptr, &PackageStream::read,
                          nullptr) != ARCHIVE_OK) {
        stream->describeFault(error, archiveError(stream->reader_.get()));
        return nullptr;
    }
    return stream;
}

bool PackageStream::finish(PackageError* error) {
    const void* ignored = nullptr;
    while (!ended_) {
        if (inflateSome(&ignored) < 0) {
            return describeFault(error, problem_);
        }
    }
    unsigned char extra = 0;
    // Bytes past the gzip trailer may already sit in the input buffer or still be in the file, so
    // both are looked at. A second gzip member counts as extra data too.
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

bool PackageStream::describeFault(PackageError* error, std::string detail) const {
    return cancelled_ ? failCancelled(error) : failCorrupt(error, std::move(detail));
}

// The control is held by reference and must outlive the stream.
PackageStream::PackageStream(Fd file, const OptionalBounds& bounds, const InstallControl& control)
    : file_(std::move(file)), bounds_(bounds), control_(control), input_(kBufferSize),
      output_(kBufferSize), reader_(archive_read_new()) {}

la_ssize_t PackageStream::read(archive* reader, void* self, const void** buffer) {
    auto* stream = static_cast<PackageStream*>(self);
    const la_ssize_t size = stream->inflateSome(buffer);
    if (size < 0) {
        // The library keeps these words, so archiveError can return them later. Passing them
        // through "%s" keeps a percent sign in them from being read as a format.
        archive_set_error(reader, EIO, "%s", stream->problem_.c_str());
    }
    return size;
}

la_ssize_t PackageStream::stop(std::string problem) {
    problem_ = std::move(problem);
    return -1;
}

// The piece handed out lies in output_ and lasts until the next call overwrites it. A round that
// yields no output loops again, since returning 0 would tell the library that the stream is over.
la_ssize_t PackageStream::inflateSome(const void** buffer) {
    while (!ended_) {
        if (control_.cancelled()) {
            cancelled_ = true;
            return stop("cancelled by the user");
        }
        // Input is refilled only once used up: a block that inflates to 1 MiB goes out in pieces
        // of at most 256 KiB first.
        if (stream_.avail_in == 0) {
            const ssize_t got = ::read(file_.get(), input_.data(), input_.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // End of file here is a fault, because zlib has not yet reported the end of the
            // stream.
            if (got <= 0) {
                return stop(got < 0 ? systemError(errno) : "the compressed stream is truncated");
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
        // A wrong checksum or length in the trailer arrives as an error status instead of
        // Z_STREAM_END. Z_BUF_ERROR only means that no progress was possible, so the loop goes on.
        if (status == Z_STREAM_END) {
            ended_ = true;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            return stop(stream_.msg != nullptr ? stream_.msg : "the compressed stream is damaged");
        }
        const std::size_t produced = output_.size() - stream_.avail_out;
        inflated_ += produced;
        // Tested before the piece is handed out, so the library sees nothing of a piece that
        // crosses the bound.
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

// After a failed inflateInit2 the zlib state is null, and inflateEnd merely returns an error.
PackageStream::~PackageStream() {
    inflateEnd(&stream_);
}

// A warning still leaves a usable header; the end of the archive and real errors both answer
// false.
bool isHeaderRead(int status) {
    return status == ARCHIVE_OK || status == ARCHIVE_WARN;
}

std::string archiveError(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown archive error";
}

} // namespace kalderis
