#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kalderis {

// What went wrong, as the catalogue words it. The numbers are the package installer's exit
// statuses (plus kProblemExitBase), which the window reads back from an elevated run, so an
// existing kind keeps its number.
enum class Problem {
    None = 0,
    DiskFull = 1,
    CannotWriteTarget = 2, // {path}
    CannotOpenPackage = 3, // {path}
    Cancelled = 4,
    CannotAccess = 5,        // {path}
    NotAnApplication = 6,    // {path}
    CannotMoveIntoPlace = 7, // {path}
    CannotReplaceOlder = 8,  // {path}
    CannotLocate = 9,
    TargetMissing = 10,      // {path}
    CannotAccessTarget = 11, // {path}
    NotAFolder = 12,         // {path}
    NoApplication = 13,
    CorruptPackage = 14,
    UnsafePackage = 15,
    UnsignedPackage = 16,
    UnsafeTarget = 17,            // {path} {folder} {owner}
    TargetNotAllowed = 18,        // {path} {allowed}
    Downgrade = 19,               // {installed} {offered}
    InstalledReleaseUnknown = 20, // {path}
    OlderCopyKept = 21,           // {path} {kept}
    Busy = 22,                    // {path}
    ConsentRefused = 23,          // {path} {command}
    ConsentUnavailable = 24,      // {path} {command}
    ElevatedRunFailed = 25,       // {status}
    ConsentNotGranted = 26,       // {path} {command}
    ConsentProgramMissing = 27,   // {path} {command}
};
inline constexpr int kProblemExitBase = 10;
inline constexpr int kLastProblem = static_cast<int>(Problem::ConsentProgramMissing);

// Why a package could not be read or installed: the kind, the values its sentence names (in the
// order the comment on Problem lists them) and the technical cause, for the engineer.
struct PackageError {
    Problem problem = Problem::None;
    std::vector<std::string> values;
    std::string detail;

    // The sentence for the user, from the catalogue; empty only for Problem::None.
    std::string message() const;
};

using Digest = std::array<unsigned char, 64>;

// A release of the device software: the bundle's CFBundleShortVersionString and the release
// serial the package was signed with. Either one lower than the installed copy's is a downgrade.
struct Release {
    std::string version;
    std::uint64_t serial = 0;

    bool operator==(const Release&) const = default;
};

// Whether `offered` is older than `installed`, by version (compared number by number) or serial.
bool isOlder(const Release& offered, const Release& installed);

// What a package holds: one application bundle, e.g. "KALDERIS R460.app", the sizes that bound
// reading it, and the SHA-512 of the package's own bytes.
struct PackageInfo {
    std::string bundleName;
    std::size_t entryCount = 0;
    std::uint64_t totalBytes = 0;   // sum of the regular files' sizes
    std::uint64_t packageBytes = 0; // the package file's size
    std::uint64_t archiveBytes = 0; // the size of the tar stream once inflated
    Digest sha512{};
    // Set when the description comes from a signature: the release, and the signature file's
    // text, which the installed copy keeps as its receipt.
    Release release;
    std::string receipt;

    bool operator==(const PackageInfo&) const = default;
};

struct InstallResult {
    bool success = false;
    bool cancelled = false;
    std::filesystem::path installedPath; // <target>/<bundle name>, set on success
    PackageError error;                  // set on failure
    // How much of the tar stream was inflated, whatever the outcome.
    std::uint64_t bytesInflated = 0;
    // Scratch folders of earlier, killed installations that could not be removed, each with why.
    std::vector<std::string> leftovers;
};

// How an installation reports and stops. `written` counts the file bytes unpacked so far, for a
// progress display on another thread; `cancel` is read between blocks and while waiting.
struct InstallControl {
    std::atomic<std::uint64_t>* written = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    // The free space is checked against the package's size before anything is unpacked; tests
    // turn the check off to meet a full disk in the middle of the unpacking.
    bool checkFreeSpace = true;
    // An administrator may install a release older than the installed copy on purpose.
    bool allowDowngrade = false;
    // The applications folder, which root makes (owned by root, mode 0755) when an installation
    // into it finds it missing, as every Mac has one. No other missing target is ever made.
    std::filesystem::path applicationsFolder = {};
};

// The file inside an installed bundle that records the signature it was installed from.
inline constexpr const char* kReceiptName = "InstallReceipt.sig";
// The file in a target folder whose lock serialises installations into it.
inline constexpr const char* kTargetLockName = ".kalderis-install.lock";

// Reads the whole package (a gzip-compressed tar archive) and checks every entry: all of them lie
// inside one top-level "<name>.app" folder that holds Contents/Info.plist; no absolute path, no
// ".." component, no control character in a name, no hard link, device or fifo, no symbolic link
// that points outside the bundle or that another entry is reached through. The digest is that of
// the package's bytes. Nothing, and `error` filled, when the package is unreadable, corrupt,
// truncated or unsafe.
std::optional<PackageInfo> inspectPackage(const std::filesystem::path& package,
                                          PackageError* error);

// Installs the bundle of `package` as <targetFolder>/<bundle name>, in one pass over the package:
// the bundle is unpacked into a hidden scratch folder inside targetFolder while the package's
// bytes are hashed and its gzip checksum and length are checked; only when all of it matches
// `expected` (the signed description of the package) and every write, including the flush to
// the disk, succeeded is the new copy swapped into place, so it appears at once. Reading stops as
// soon as the package or its inflated stream grows past its signed size.
//
// Every file operation inside the target goes through descriptors opened without following
// links; the working directory is never changed. Run by root, the target and every folder above
// it must belong to root, and one that others may write must be sticky; otherwise nothing is
// written. A release older than the installed copy's receipt is refused unless allowed.
//
// An older copy is replaced only when everything else succeeded, and only a folder that is a
// bundle is ever replaced. On failure nothing of the package is left behind and an older copy
// stays as it was; should putting it back fail, it is kept in the scratch folder and the error
// names it. Folders get mode 0755, files 0644, or 0755 when the package marks them executable for
// their owner; everything belongs to the installing user. Scratch folders that killed
// installations left behind are removed first.
InstallResult installPackage(const std::filesystem::path& package,
                             const std::filesystem::path& targetFolder, const PackageInfo& expected,
                             const InstallControl& control = {});

// Whether this process may write into `folder`; false only when permissions stop it, which an
// administrator's rights can overcome.
bool mayWriteFolder(const std::filesystem::path& folder);

// Whether `folder` names the applications folder `applications`, made yet or not: the same name
// in the same parent folder, each parent opened as root opens a target.
bool namesApplicationsFolder(const std::filesystem::path& folder,
                             const std::filesystem::path& applications);

} // namespace kalderis
