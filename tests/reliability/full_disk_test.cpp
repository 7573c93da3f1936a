// A real full disk: the applications folder is a small tmpfs in a private mount namespace, holding
// an older copy, and the free space left on it runs from none to the package's whole size. The
// installation fails, says so, keeps the older copy byte for byte and leaves no scratch behind.
#include "package_fixtures.h"
#include "pkginstaller/package.h"
#include "pkginstaller/signature.h"
#include "support/run_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using pkgtest::kBundleName;
using pkgtest::snapshot;

constexpr std::uint64_t kDiskSize = 4 << 20;

std::uint64_t freeBytes(const fs::path& folder) {
    struct statvfs space {};
    statvfs(folder.c_str(), &space);
    return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
}

// Fills `folder` until `left` bytes are free, or as close to it as whole pages allow.
void fillUntil(const fs::path& folder, std::uint64_t left) {
    const int file = open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string page(4096, 'f');
    while (file >= 0 && freeBytes(folder) > left + page.size() - 1) {
        if (write(file, page.data(), page.size()) != static_cast<ssize_t>(page.size())) {
            break;
        }
    }
    if (file >= 0) {
        close(file);
    }
}

// What a row found wrong, as bits of the child's exit status.
enum Finding { Installed = 1, NoMessage = 2, OlderCopyChanged = 4, ScratchLeft = 8, NoDisk = 16 };

class FullDisk : public ::testing::Test, protected pkgtest::PackageFolders {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "mounting a small tmpfs in a private mount namespace needs root";
        }
        pkgtest::writeBundle(source, "2");
        test::writeFile(source / kBundleName / "Contents/Resources/noise.bin",
                        pkgtest::randomBytes(600 * 1024, 460));
        pkgtest::packFolder(source, kBundleName, package);
        packageBytes = pkgtest::readSigned(package, nullptr)->totalBytes;
    }

    // Runs `install` in a child with its own mount namespace, where `target` is a fresh tmpfs
    // holding version 1 and `left` bytes free, and answers the child's findings.
    int onFullDisk(std::uint64_t left, const std::function<InstallResult()>& install) {
        const pid_t child = fork();
        if (child == 0) {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("none", target.c_str(), "tmpfs", 0,
                      ("size=" + std::to_string(kDiskSize)).c_str()) != 0) {
                _exit(NoDisk);
            }
            pkgtest::writeBundle(target, "1");
            const pkgtest::Tree older = snapshot(target / kBundleName);
            fillUntil(target, left);
            const InstallResult result = install();
            int findings = 0;
            findings |= result.success ? Installed : 0;
            findings |= result.error.message().empty() ? NoMessage : 0;
            findings |= snapshot(target / kBundleName) != older ? OlderCopyChanged : 0;
            for (const auto& entry : fs::directory_iterator(target)) {
                const std::string name = entry.path().filename().string();
                findings |= name != kBundleName && name != "filler" && name != kTargetLockName
                                ? ScratchLeft
                                : 0;
            }
            _exit(findings);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::vector<std::uint64_t> freeSpaces() const {
        return {0, 4096, 64 * 1024, packageBytes / 2, packageBytes - 4096, packageBytes};
    }

    std::uint64_t packageBytes = 0;
};

// The program as an administrator runs it: the free space is checked before anything is unpacked.
TEST_F(FullDisk, TheProgramRefusesAndKeepsTheOlderCopy) {
    for (const std::uint64_t left : freeSpaces()) {
        SCOPED_TRACE(::testing::Message() << left << " bytes free");
        const int findings = onFullDisk(left, [&] {
            const test::ProcessResult run = test::runProcess(
                KALDERIS_PACKAGE_INSTALLER,
                {"--confirm", "--target", target.string(), package.string()}, {}, temp.path());
            InstallResult result;
            result.success = run.exitStatus == 0;
            result.error.problem = run.standardError.find("磁盘空间不足") != std::string::npos
                                       ? Problem::DiskFull
                                       : Problem::None;
            return result;
        });
        ASSERT_NE(findings & NoDisk, NoDisk) << "no tmpfs could be mounted";
        EXPECT_EQ(findings, 0) << "1 installed, 2 no word of the full disk, 4 older copy changed, "
                                  "8 scratch left";
    }
}

// Without the early check the disk fills up in the middle of the unpacking, where every write
// must be checked.
TEST_F(FullDisk, AWriteThatFailsHalfwayFailsTheInstallation) {
    for (const std::uint64_t left : freeSpaces()) {
        SCOPED_TRACE(::testing::Message() << left << " bytes free");
        const int findings = onFullDisk(left, [&] {
            auto info = pkgtest::readSigned(package, nullptr);
            return installPackage(package, target, *info, {.checkFreeSpace = false});
        });
        ASSERT_NE(findings & NoDisk, NoDisk) << "no tmpfs could be mounted";
        EXPECT_EQ(findings, 0) << "1 installed, 2 no message, 4 older copy changed, 8 scratch left";
    }
}

} // namespace
} // namespace kalderis
