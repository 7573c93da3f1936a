#pragma once

#include "pkginstaller/inspection.h"
#include "pkginstaller/package_info.h"
#include "pkginstaller/problem.h"

#include <filesystem>

namespace kalderis {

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
