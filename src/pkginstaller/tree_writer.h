#pragma once

#include "handles/fd.h"
#include "pkginstaller/entry_check.h"
#include "pkginstaller/package_info.h"
#include "pkginstaller/package_stream.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace kalderis {

// Writes the entries of a package below one folder, through descriptors: every folder on the way
// is opened without following a link, and every file is made new, never written through an
// existing name.
class TreeWriter {
  public:
    TreeWriter(int root, const std::string& targetPath, PackageError* error)
        : root_(root), targetPath_(targetPath), error_(error) {}

    bool folder(const std::string& path);
    // A new file `path`, empty and private until finishFile() gives it its mode.
    handles::Fd createFile(const std::string& path);
    bool write(int file, const std::string& path, const void* data, std::size_t size,
               std::uint64_t offset);
    bool finishFile(handles::Fd file, const std::string& path, std::uint64_t size, mode_t mode,
                    const timespec& modified);
    bool symlink(const std::string& path, const char* target);

  private:
    int parentOf(const std::string& path);
    bool failed(int errorNumber, const std::string& path);
    bool failTwice(const std::string& path);

    int root_;
    const std::string& targetPath_;
    PackageError* error_;
    std::string parentPath_;
    handles::Fd parent_;
};

// The package's entries unpacked below one folder, each checked again as it is read and held to
// the signed description.
class Extraction {
  public:
    Extraction(PackageStream& stream, int root, const std::string& targetPath,
               const PackageInfo& expected, const InstallControl& control, PackageError* error)
        : stream_(stream), writer_(root, targetPath, error), expected_(expected), control_(control),
          error_(error) {}

    // Unpacks every entry of the package below the root folder.
    bool run();

    const EntryChecker& checker() const { return checker_; }

  private:
    bool unpack(archive* reader, archive_entry* entry, const std::string& path);
    bool copyData(archive* reader, int file, const std::string& path);

    PackageStream& stream_;
    TreeWriter writer_;
    const PackageInfo& expected_;
    const InstallControl& control_;
    PackageError* error_;
    EntryChecker checker_;
};

} // namespace kalderis
