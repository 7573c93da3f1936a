#pragma once

#include "pkginstaller/problem.h"
#include "pkginstaller/sha512.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What describes a package, and how its installation is controlled and answers.
namespace kalderis {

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

    bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
};

// The file inside an installed bundle that records the signature it was installed from.
inline constexpr const char* kReceiptName = "InstallReceipt.sig";
// The file in a target folder whose lock serialises installations into it.
inline constexpr const char* kTargetLockName = ".kalderis-install.lock";

} // namespace kalderis
