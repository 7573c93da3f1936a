#pragma once

#include "handles/fd.h"
#include "pkginstaller/package_info.h"

#include <archive.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalderis {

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
    ~PackageStream();

    // The package opened for its archive to be read, or nothing with `error` filled.
    static std::unique_ptr<PackageStream> open(const std::filesystem::path& package,
                                               const OptionalBounds& bounds,
                                               const InstallControl& control, PackageError* error);

    archive* reader() const { return reader_.get(); }

    // Reads what follows the tar stream up to the end of the file: the rest of the compressed
    // stream, whose checksum and length are then checked, and nothing after it.
    bool finish(PackageError* error);

    // A fault met while reading, as the reader's own cancellation or a damaged package.
    bool describeFault(PackageError* error, std::string detail) const;

    const Digest& digest() const { return digest_; }
    std::uint64_t bytesRead() const { return read_; }
    std::uint64_t bytesInflated() const { return inflated_; }

  private:
    struct ReadArchiveFree {
        void operator()(archive* a) const { archive_read_free(a); }
    };

    PackageStream(handles::Fd file, const OptionalBounds& bounds, const InstallControl& control);

    static la_ssize_t read(archive* reader, void* self, const void** buffer);
    la_ssize_t stop(std::string problem);
    // The next piece of the tar stream; 0 at its end, -1 with `problem_` set on a fault.
    la_ssize_t inflateSome(const void** buffer);

    handles::Fd file_;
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
    std::unique_ptr<archive, ReadArchiveFree> reader_;
};

// Whether archive_read_next_header read a header.
bool isHeaderRead(int status);

// The archive library's words for its last error.
std::string archiveError(archive* a);

} // namespace kalderis
