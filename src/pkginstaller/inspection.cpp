/*
 * Reads a package from start to end without writing any of it, and reports its name, sizes and
 * digest. Each header goes through one EntryChecker while the data is skipped, and the first
 * failure ends the run without a result.
 */
#include "pkginstaller/inspection.h"

#include "pkginstaller/entry_check.h"
#include "pkginstaller/package_stream.h"

#include <archive_entry.h>

#include <memory>

namespace kalderis {

namespace fs = std::filesystem;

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
    // The loop also ends on a read error; only ARCHIVE_EOF means that the archive was read to its
    // end.
    if (status != ARCHIVE_EOF) {
        failCorrupt(error, archiveError(stream->reader()));
        return std::nullopt;
    }
    // finish() runs only for a complete bundle, and before the byte counts and the digest are
    // taken from the stream.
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

} // namespace kalderis
