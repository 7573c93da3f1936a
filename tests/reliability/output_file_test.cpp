// A file that the user names on the command line, written by a program that root may run (a
// build pipeline's --render-preview): in a folder of another user's, that user's links lead root
// nowhere. Each attack is made by a real process of the user "nobody".
#include "platform/linux/files.h"
#include "reliability/restricted_process.h"
#include "support/files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

const std::string image = "\x89PNG the picture";

struct stat statusOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// A folder of the user "nobody", in which root is asked to write, and root's own folder beside
// it, which nobody may enter.
class AnotherUsersFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the rules under test are root's";
        fs::permissions(temp.path(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directories(theirs);
        test::giveToNobody(theirs, fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
        fs::create_directories(roots);
        fs::permissions(roots, fs::perms::owner_all | fs::perms::others_exec);
    }

    // What nobody does in their folder, as nobody.
    void asNobody(const std::function<bool()>& act) const {
        ASSERT_EQ(test::runInChild({.asNobody = true}, [&] { return act() ? 0 : 1; }), 0);
    }

    TempFolder temp;
    const fs::path theirs = temp / "theirs";
    const fs::path roots = temp / "roots";
    const fs::path name = theirs / "out.png";
};

struct LinkRow {
    const char* name;
    // Makes what the link points at, in root's folder, and answers it.
    std::function<fs::path(const fs::path& roots)> target;
};

TEST_F(AnotherUsersFolder, RootReplacesTheirLinkAndWritesNothingThroughIt) {
    int terminal = -1;
    int device = -1;
    char deviceName[64] = {};
    ASSERT_EQ(::openpty(&terminal, &device, deviceName, nullptr, nullptr), 0);
    ::fcntl(terminal, F_SETFL, O_NONBLOCK);
    const std::vector<LinkRow> rows = {
        {"a terminal", [&](const fs::path&) { return fs::path(deviceName); }},
        {"a file only root may read",
         [](const fs::path& roots) {
             test::writeFile(roots / "secret", "secret", 0600);
             return roots / "secret";
         }},
        {"a set-user-id program of root's",
         [](const fs::path& roots) {
             test::writeFile(roots / "program", "#!/bin/sh\n", 04755);
             fs::permissions(roots / "program", static_cast<fs::perms>(04755));
             return roots / "program";
         }},
        {"a block device",
         [](const fs::path& roots) {
             EXPECT_EQ(::mknod((roots / "disk").c_str(), S_IFBLK | 0600, makedev(7, 250)), 0);
             return roots / "disk";
         }},
    };
    for (const LinkRow& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path target = row.target(roots);
        const struct stat before = statusOf(target);
        const std::string contentBefore =
            S_ISREG(before.st_mode) ? test::readFile(target) : std::string();
        asNobody([&] {
            ::unlink(name.c_str());
            return ::symlink(target.c_str(), name.c_str()) == 0;
        });

        EXPECT_EQ(writeOutputFile(name, image), 0);

        const struct stat written = statusOf(name);
        EXPECT_TRUE(S_ISREG(written.st_mode)) << "the link itself is replaced";
        EXPECT_EQ(written.st_mode & 07777, 0644u);
        EXPECT_EQ(test::readFile(name), image);
        const struct stat after = statusOf(target);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (S_ISREG(before.st_mode)) {
            EXPECT_EQ(test::readFile(target), contentBefore);
        }
    }
    char received[256];
    EXPECT_LT(::read(terminal, received, sizeof received), 1) << "the terminal got nothing";
    ::close(terminal);
    ::close(device);
}

// Another user's process swaps the name between a FIFO and a link to root's secret as fast as it
// can while root writes: whatever root finds there, the secret never changes.
TEST_F(AnotherUsersFolder, AFifoSwappedWithALinkNeverLeadsRootToTheLinksTarget) {
    const fs::path secret = roots / "secret";
    test::writeFile(secret, "secret", 0600);
    const pid_t attacker = ::fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgroups(0, nullptr) != 0 || ::setgid(test::nobodyGroup()) != 0 ||
            ::setuid(test::nobodyUser()) != 0)
            ::_exit(126);
        const fs::path swap = theirs / "swap";
        for (;;) {
            ::unlink(swap.c_str());
            ::mkfifo(swap.c_str(), 0644);
            ::rename(swap.c_str(), name.c_str());
            ::symlink(secret.c_str(), swap.c_str());
            ::rename(swap.c_str(), name.c_str());
        }
    }
    int written = 0;
    for (int round = 0; round < 3000; ++round)
        written += writeOutputFile(name, image) == 0;
    ::kill(attacker, SIGKILL);
    int status = 0;
    ::waitpid(attacker, &status, 0);

    EXPECT_EQ(test::readFile(secret), "secret");
    EXPECT_EQ(statusOf(secret).st_mode & 07777, 0600u);
    EXPECT_GT(written, 0) << "the link's rounds replace the name";
}

// A link of root's own, such as /dev/stdout, still leads where it points: a pipe takes the bytes.
TEST(OutputFile, ALinkOfRootsOwnLeadsToThePipeItNames) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string path = "/proc/self/fd/" + std::to_string(ends[1]);
    TempFolder folder;
    fs::create_symlink(path, folder / "out.png");
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown((folder / "out.png").c_str(), 0, 0), 0);
    }

    EXPECT_EQ(writeOutputFile(folder / "out.png", image), 0);

    ::close(ends[1]);
    std::string received(image.size() + 1, '\0');
    EXPECT_EQ(::read(ends[0], received.data(), received.size()), ssize_t(image.size()));
    received.resize(image.size());
    EXPECT_EQ(received, image);
    EXPECT_TRUE(fs::is_symlink(folder / "out.png"));
    ::close(ends[0]);
}

} // namespace
} // namespace kalderis
