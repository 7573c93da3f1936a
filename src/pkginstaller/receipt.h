#pragma once

#include "pkginstaller/package_info.h"

#include <string>

// The receipt an installed copy keeps: the signature it was installed from, which tells the next
// installation the release it would replace.
namespace kalderis {

// Refuses, with `error` filled, a release `offered` older than the one the copy in the open
// folder `bundle` (at `path`) was installed from, or a copy whose receipt cannot be read. A copy
// without a receipt, installed by other means, may be replaced.
bool mayReplace(int bundle, const std::string& path, const Release& offered, PackageError* error);

// Writes the receipt of `expected` into the copy unpacked in `scratch`, whose target folder is
// `targetPath`.
bool writeReceipt(int scratch, const PackageInfo& expected, const std::string& targetPath,
                  PackageError* error);

} // namespace kalderis
