// Arbitrary bytes as Driver.pkg: inspectPackage, then installPackage into an applications folder
// that holds an older copy, described as inspectPackage found it or, for a package it refused, with
// the bytes' real digest, so that the installation's own checks meet whatever the bytes hold. A
// refused package changes nothing anywhere in the scratch folder; an installed one changes only
// <target>/<bundle name>, which is then a complete bundle without setuid bits, special files or
// links that lead out of it.
#include "fuzz_support.h"
#include "pkginstaller/package.h"
#include "pkginstaller/signature.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kalderis;
using fuzz::check;
namespace fs = std::filesystem;

const std::string olderBundle = "KALDERIS R460.app";

struct Layout {
    fs::path root;
    fs::path package;
    fs::path target;
};

void writeOlderCopy(const fs::path& target) {
    fs::create_directories(target / olderBundle / "Contents" / "MacOS");
    fuzz::writeBytes(target / olderBundle / "Contents" / "Info.plist", "older copy");
    fuzz::writeBytes(target / olderBundle / "Contents" / "MacOS" / "kalderis", "#!/bin/sh\n");
}

const Layout& layout() {
    static const Layout made = [] {
        Layout paths;
        paths.root = fuzz::scratchFolder();
        paths.package = paths.root / "Driver.pkg";
        paths.target = paths.root / "Applications";
        writeOlderCopy(paths.target);
        // The lock file that the first installation makes belongs to the target from then on.
        fuzz::writeBytes(paths.target / kTargetLockName, "");
        fs::permissions(paths.target / kTargetLockName,
                        fs::perms::owner_read | fs::perms::owner_write);
        return paths;
    }();
    return made;
}

bool isInside(const fs::path& path, const fs::path& folder) {
    const std::string text = path.string();
    const std::string prefix = folder.string() + "/";
    return text == folder.string() || text.starts_with(prefix);
}

// The installed bundle holds only folders, regular files and links that stay inside it.
void checkInstalled(const fs::path& bundle) {
    struct stat status {};
    check(::lstat((bundle / "Contents" / "Info.plist").c_str(), &status) == 0 &&
              S_ISREG(status.st_mode),
          "an installed bundle has Contents/Info.plist");
    const fs::path resolvedBundle = fs::canonical(bundle);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(bundle, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        check(::lstat(it->path().c_str(), &status) == 0, "an installed entry can be looked at");
        check(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode),
              "an installed entry is a folder, a file or a link");
        check((status.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0,
              "no setuid, setgid or sticky bit is installed");
        if (S_ISLNK(status.st_mode)) {
            std::error_code loop;
            const fs::path resolved = fs::weakly_canonical(it->path(), loop);
            check(loop || isInside(resolved, resolvedBundle),
                  "an installed link leads to somewhere inside the bundle");
        }
    }
    check(!error, "the installed bundle can be walked");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Layout& paths = layout();
    fuzz::writeBytes(paths.package, fuzz::bytesOf(data, size));
    const auto before = fuzz::snapshot(paths.root);
    const fs::path workingFolder = fs::current_path();

    PackageError readError;
    const std::optional<PackageInfo> info = inspectPackage(paths.package, &readError);
    check(info.has_value() || !readError.message().empty(), "a refused package says why");
    check(fuzz::snapshot(paths.root) == before, "reading a package writes nothing");

    PackageInfo described;
    if (info) {
        described = *info;
    } else {
        Sha512 hash;
        hash.add(data, size);
        described.bundleName = olderBundle;
        described.entryCount = 1000;
        described.totalBytes = 1 << 20;
        described.packageBytes = size;
        described.archiveBytes = 1 << 22;
        described.sha512 = hash.finish().value_or(Digest{});
    }
    const InstallResult result = installPackage(paths.package, paths.target, described);
    check(fs::current_path() == workingFolder, "installing leaves the working folder alone");
    if (!result.success) {
        check(!result.error.message().empty(), "a failed installation says why");
        check(fuzz::snapshot(paths.root) == before,
              "a failed installation leaves every file as it was, the older copy included");
        return 0;
    }

    check(info.has_value(), "only a package that reads well installs");
    check(result.installedPath == paths.target / info->bundleName,
          "the bundle is installed under its own name in the target");
    checkInstalled(result.installedPath);
    // Apart from the installed bundle, which replaced any older one, everything is as before.
    const std::string installed = info->bundleName;
    auto outsideBundle = [&](std::map<std::string, std::string> tree) {
        std::erase_if(tree, [&](const auto& entry) {
            const std::string inTarget = "Applications/" + installed;
            return entry.first == inTarget || entry.first.starts_with(inTarget + "/");
        });
        return tree;
    };
    check(outsideBundle(fuzz::snapshot(paths.root)) == outsideBundle(before),
          "an installation changes nothing outside the installed bundle");

    test::removeTree(result.installedPath);
    if (installed == olderBundle)
        writeOlderCopy(paths.target);
    return 0;
}
