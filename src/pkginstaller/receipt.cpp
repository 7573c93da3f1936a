#include "pkginstaller/receipt.h"

#include "handles/fd.h"
#include "handles/folders.h"
#include "handles/small_file.h"
#include "pkginstaller/signature.h"
#include "texts/texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace kalderis {
namespace {

using handles::Fd;

// The release the installed copy was installed from, by its receipt; nothing when it has none
// (installed by other means), and false when its receipt cannot be read.
bool readInstalledRelease(int bundle, std::optional<Release>* release) {
    const Fd contents(openat(bundle, "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!contents) {
        return false;
    }
    const handles::SmallFile text =
        handles::readSmallFile(contents.get(), kReceiptName, 4096, handles::Links::refuse);
    if (!text.bytes) {
        return text.error == ENOENT;
    }
    const std::optional<PackageInfo> info = parseSignature(*text.bytes);
    if (!info) {
        return false;
    }
    *release = info->release;
    return true;
}

} // namespace

bool mayReplace(int bundle, const std::string& path, const Release& offered, PackageError* error) {
    std::optional<Release> installed;
    if (!readInstalledRelease(bundle, &installed)) {
        return fail(error, Problem::InstalledReleaseUnknown, {path},
                    path + "/Contents/" + kReceiptName +
                        ": unreadable; --allow-downgrade replaces "
                        "the copy anyway");
    }
    if (installed && isOlder(offered, *installed)) {
        return fail(error, Problem::Downgrade,
                    {installed->version, std::to_string(installed->serial), offered.version,
                     std::to_string(offered.serial)},
                    "installed " + installed->version + " serial " +
                        std::to_string(installed->serial) + ", offered " + offered.version +
                        " serial " + std::to_string(offered.serial) +
                        "; --allow-downgrade installs it anyway");
    }
    return true;
}

bool writeReceipt(int scratch, const PackageInfo& expected, const std::string& targetPath,
                  PackageError* error) {
    const std::string contentsPath = expected.bundleName + "/Contents";
    const std::string path = contentsPath + "/" + kReceiptName;
    const Fd contents = handles::openFolderBeneath(scratch, contentsPath);
    if (!contents || (unlinkat(contents.get(), kReceiptName, 0) != 0 && errno != ENOENT)) {
        return failWriting(errno, targetPath, path + ": " + systemError(errno), error);
    }
    const Fd file(openat(contents.get(), kReceiptName,
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file || fchmod(file.get(), 0644) != 0 ||
        write(file.get(), expected.receipt.data(), expected.receipt.size()) !=
            static_cast<ssize_t>(expected.receipt.size())) {
        return failWriting(errno, targetPath, path + ": " + systemError(errno), error);
    }
    return true;
}

} // namespace kalderis
