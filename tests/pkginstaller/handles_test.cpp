// Folders reached through descriptors: no link is followed on the way, by openat2 or by the walk
// it falls back on, and removing a tree changes nothing outside it. Small files are read whole, or
// refused with the reason.
#include "handles/folders.h"
#include "handles/small_file.h"
#include "package_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using handles::Fd;

using Opener = std::function<Fd(int, std::string_view, bool)>;

struct OpenerRow {
    const char* name;
    Opener open;
};

const std::vector<OpenerRow> kOpeners = {
    {"openat2 where the kernel has it", handles::openFolderBeneath},
    {"the walk one folder at a time", handles::walkFolderBeneath},
};

TEST(Handles, NoLinkIsFollowedAndNothingAboveIsReached) {
    test::TempFolder temp;
    fs::create_directories(temp / "root/a/b");
    fs::create_directories(temp / "outside");
    fs::create_directory_symlink(temp / "outside", temp / "root/a/link");
    fs::create_directory_symlink("b", temp / "root/a/relative");
    const Fd root(open((temp / "root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root);
    for (const auto& opener : kOpeners) {
        SCOPED_TRACE(opener.name);
        EXPECT_TRUE(opener.open(root.get(), "a/b", false));
        EXPECT_TRUE(opener.open(root.get(), "", false));
        for (const char* path : {"a/link", "a/relative", "a/link/x", "a/../../outside", ".."}) {
            SCOPED_TRACE(path);
            EXPECT_FALSE(opener.open(root.get(), path, false));
            EXPECT_FALSE(opener.open(root.get(), path, true));
        }
        EXPECT_TRUE(fs::is_empty(temp / "outside"));
    }
}

struct SmallFileRow {
    const char* name;
    handles::Links links;
    std::size_t limit;
    std::optional<std::string> bytes;
    int error;
};

// A FIFO or a folder in a file's place is refused without waiting for a writer; a file that
// reports no size but holds more (as /proc's do) is read to its end, and held to the limit.
TEST(Handles, ASmallFileIsReadWholeOrRefusedWithWhy) {
    test::TempFolder temp;
    test::writeFile(temp / "five", "12345");
    test::writeFile(temp / "empty", "");
    fs::create_symlink("five", temp / "link");
    ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);
    fs::create_directory(temp / "folder");
    const Fd folder(open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    using handles::Links;
    const std::vector<SmallFileRow> rows = {
        {"five", Links::refuse, 5, "12345", 0},
        {"five", Links::refuse, 4, std::nullopt, EFBIG},
        {"empty", Links::refuse, 0, "", 0},
        {"missing", Links::follow, 5, std::nullopt, ENOENT},
        {"link", Links::follow, 5, "12345", 0},
        {"link", Links::refuse, 5, std::nullopt, ELOOP},
        {"fifo", Links::follow, 5, std::nullopt, EINVAL},
        {"folder", Links::follow, 5, std::nullopt, EINVAL},
        {"/proc/self/status", Links::follow, 16, std::nullopt, EFBIG},
    };
    for (const SmallFileRow& row : rows) {
        SCOPED_TRACE(std::string(row.name) + ", limit " + std::to_string(row.limit));
        const handles::SmallFile read =
            handles::readSmallFile(folder.get(), row.name, row.limit, row.links);
        EXPECT_EQ(read.bytes, row.bytes);
        EXPECT_EQ(read.error, row.error);
    }
    const handles::SmallFile status =
        handles::readSmallFile(fs::path("/proc/self/status"), 1 << 16, Links::refuse);
    ASSERT_TRUE(status.bytes) << status.error;
    EXPECT_TRUE(status.bytes->starts_with("Name:")) << *status.bytes;
    EXPECT_TRUE(status.bytes->ends_with('\n'));
}

TEST(Handles, FoldersMadeOnTheWayGet0755WhateverTheUmask) {
    test::TempFolder temp;
    const Fd root(open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const mode_t previous = umask(077);
    int row = 0;
    for (const auto& opener : kOpeners) {
        SCOPED_TRACE(opener.name);
        const std::string top = "made-" + std::to_string(++row);
        EXPECT_TRUE(opener.open(root.get(), top + "/x/y", true));
        EXPECT_EQ(pkgtest::modeOf(temp / top), 0755u);
        EXPECT_EQ(pkgtest::modeOf(temp / top / "x/y"), 0755u);
    }
    umask(previous);
}

// A tree with folders its owner may not change is removed, and a link inside it to a folder
// outside takes nothing of that folder along: neither its files nor its mode.
TEST(Handles, RemovingATreeTouchesNothingOutsideIt) {
    test::TempFolder temp;
    test::writeFile(temp / "outside/keep.txt", "kept");
    fs::permissions(temp / "outside", fs::perms::owner_read | fs::perms::owner_exec);
    test::writeFile(temp / "tree/locked/file", "x");
    fs::create_directory_symlink(temp / "outside", temp / "tree/locked/link");
    fs::create_symlink(temp / "outside/keep.txt", temp / "tree/file-link");
    fs::permissions(temp / "tree/locked", fs::perms::owner_read | fs::perms::owner_exec);
    const Fd parent(open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    std::string failed;
    EXPECT_EQ(handles::removeBeneath(parent.get(), "tree", &failed), 0) << failed;

    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "tree")));
    EXPECT_EQ(test::readFile(temp / "outside/keep.txt"), "kept");
    EXPECT_EQ(pkgtest::modeOf(temp / "outside"), 0500u);
    fs::permissions(temp / "outside", fs::perms::owner_all);
}

// A tree deeper than a process may hold descriptors for, left by whatever made it, is removed all
// the same, in a process allowed only a few dozen descriptors, with folders its owner may not
// write.
TEST(Handles, ATreeOfAnyDepthIsRemovedWithAFewDescriptors) {
    test::TempFolder temp;
    {
        Fd level(open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(mkdirat(level.get(), "tree", 0755), 0);
        level = Fd(openat(level.get(), "tree", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int depth = 0; depth < 3000; ++depth) {
            ASSERT_EQ(mkdirat(level.get(), "d", 0755), 0) << depth;
            const int file = openat(level.get(), "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(file, 0);
            close(file);
            Fd next(openat(level.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (depth % 7 == 0) {
                fchmod(level.get(), 0500);
            }
            level = std::move(next);
        }
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit few{32, 32};
        const Fd parent(open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::string failed;
        _exit(setrlimit(RLIMIT_NOFILE, &few) == 0 &&
                      handles::removeBeneath(parent.get(), "tree", &failed) == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "tree")));
}

} // namespace
} // namespace kalderis
