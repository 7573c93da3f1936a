#pragma once

#include "pkginstaller/package.h"
#include "support/files.h"
#include "support/temp_folder.h"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kalderis::pkgtest {

inline const std::string kBundleName = "KALDERIS R460.app";
// The release that packages made by the tests are signed as, unless a test names another.
inline const Release kRelease{"1.0.0", 1};

// A temporary folder with the folder a bundle is packed from and an applications folder to install
// into, both made empty, and the place of the package beside them.
struct PackageFolders {
    PackageFolders();

    test::TempFolder temp;
    const std::filesystem::path source = temp / "source";
    const std::filesystem::path target = temp / "Applications";
    const std::filesystem::path package = temp / "Driver.pkg";
};

// `size` bytes that do not compress, the same for the same seed.
std::string randomBytes(std::size_t size, unsigned seed);

// Writes a small device settings tool bundle <parent>/<name>: an Info.plist naming `version`, an
// executable, a framework with a Versions/Current link, resources (one with a Chinese name).
// Returns the bundle's folder.
std::filesystem::path writeBundle(const std::filesystem::path& parent, const std::string& version,
                                  const std::string& name = kBundleName);

// Archives the folder <parent>/<name> the way the build packs Driver.pkg: a gzip-compressed pax
// tar read from disk, with folder entries, every entry named <name>/..., signed with sign().
void packFolder(const std::filesystem::path& parent, const std::string& name,
                const std::filesystem::path& package, const Release& release = kRelease);

enum class EntryType { File, Folder, Symlink, Hardlink, Fifo, CharDevice };

// One entry of a hand-made package; `link` is the target of a symbolic or hard link.
struct Entry {
    std::string path = {};
    EntryType type = EntryType::File;
    std::string content = {};
    std::string link = {};
    mode_t mode = 0644;
    uid_t owner = 0;
};

// Writes `entries` as they are, unchecked, into a gzip-compressed pax tar, signed with sign().
void writePackage(const std::filesystem::path& package, const std::vector<Entry>& entries);

// The entries of a minimal good bundle named `name`, without folder entries.
std::vector<Entry> bundleEntries(const std::string& name = kBundleName);

// Writes the signature file of `package` with the build's signing key. A package that reads well
// is described as it is; any other (damaged, unsafe, missing) with its real size and digest, the
// name kBundleName and room for what it may hold, so that only the installation's own checks can
// refuse it.
void sign(const std::filesystem::path& package, const Release& release = kRelease);

// A signature file's whole text for `signedPart` as it stands, however it is written, signed with
// the build's key: what only a canonical reading can refuse.
std::string signatureText(const std::string& signedPart);

// The package's description when the build's key signed it, as the package installer reads it.
std::optional<PackageInfo> readSigned(const std::filesystem::path& package, PackageError* error);

// Installs `package` the way the package installer does: its signature first, then the package.
InstallResult install(const std::filesystem::path& package, const std::filesystem::path& target,
                      const InstallControl& control = {});

// Everything below `root` by relative path: type, permission bits and, for a file, its size and
// a hash of its bytes, for a link its target. Empty when `root` does not exist. The installer's
// lock files and the installed copies' receipts are left out: they are the installer's own.
using Tree = std::map<std::string, std::string>;
Tree snapshot(const std::filesystem::path& root);

// The permission bits of `file` including setuid, setgid and sticky; the link itself for a link.
mode_t modeOf(const std::filesystem::path& file);

} // namespace kalderis::pkgtest
