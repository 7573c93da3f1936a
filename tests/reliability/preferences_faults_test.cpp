// Faults while the preferences store is written: a writer killed at any moment, another program
// holding the store's lock, a folder or a store the user may not touch, a full disk, and a store
// that would grow beyond what readers accept. After each, the store holds the old or the new value
// and every other key.
#include "platform/linux/preferences_file.h"
#include "platform/linux/property_list.h"
#include "reliability/lock_holder.h"
#include "reliability/restricted_process.h"
#include "support/bundle_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <random>
#include <thread>

namespace kalderis::test {
namespace {

namespace fs = std::filesystem;

const std::string choiceKey = "connectionChoice";

// A store as another program might have left it: the choice and keys of every other kind.
const std::string storeWithOtherKeys =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>connectionChoice</key><integer>0</integer>"
    "<key>text</key><string>kept</string>"
    "<key>flag</key><true/>"
    "<key>list</key><array><string>a</string><integer>2</integer></array>"
    "<key>nested</key><dict><key>inner</key><real>0.5</real></dict>"
    "</dict></plist>\n";

InfoDictionary withoutChoice(InfoDictionary dictionary) {
    dictionary.erase(choiceKey);
    return dictionary;
}

// Every file of a folder with its bytes, so that a stray temporary file or a changed byte shows.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

// The last value that the writer confirmed, reading its pipe to the end.
std::int64_t lastConfirmed(int pipe, std::int64_t previous) {
    std::int64_t value = 0;
    while (::read(pipe, &value, sizeof value) == sizeof value)
        previous = value;
    return previous;
}

// How long one write takes on this machine, so that the kills can fall inside writes.
std::chrono::microseconds timeOfAWrite() {
    TempFolder folder;
    PreferencesFile preferences(folder / "timing.plist");
    const auto start = std::chrono::steady_clock::now();
    for (int value = 0; value < 5; ++value)
        preferences.setInteger(value, choiceKey);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start) /
           5;
}

// A writer saves value after value; it is killed after 0, 1 or 2 confirmed writes, at a random
// moment of the next one.
TEST(PreferencesKilled, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewValueAndEveryOtherKey) {
    TempFolder folder;
    const fs::path store = folder / "com.kalderis.r460.settings.plist";
    writeFile(store, storeWithOtherKeys);
    const InfoDictionary others = withoutChoice(*parsePropertyList(storeWithOtherKeys));

    std::mt19937 random(460);
    std::uniform_int_distribution<int> writesBeforeKill(0, 2);
    std::uniform_int_distribution<std::int64_t> killAfter(0, timeOfAWrite().count());
    std::int64_t confirmed = 0;
    int kills = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (kills < 60 && std::chrono::steady_clock::now() < deadline) {
        int confirmations[2];
        ASSERT_EQ(::pipe2(confirmations, O_CLOEXEC), 0);
        const std::int64_t first = confirmed + 1;
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            PreferencesFile preferences(store);
            for (std::int64_t value = first;; ++value) {
                if (!preferences.setInteger(value, choiceKey) ||
                    ::write(confirmations[1], &value, sizeof value) != sizeof value)
                    ::_exit(1);
            }
        }
        ::close(confirmations[1]);
        std::int64_t written = confirmed;
        for (int wait = writesBeforeKill(random); wait > 0; --wait) {
            if (::read(confirmations[0], &written, sizeof written) != sizeof written)
                break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(killAfter(random)));
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed before it was killed";
        ++kills;
        written = lastConfirmed(confirmations[0], written);
        ::close(confirmations[0]);

        SCOPED_TRACE(::testing::Message() << "kill " << kills << ", last confirmed " << written);
        const std::optional<InfoDictionary> stored = parsePropertyList(readFile(store));
        ASSERT_TRUE(stored.has_value()) << "the store no longer reads";
        ASSERT_TRUE(stored->contains(choiceKey));
        const std::int64_t* value = asInteger(&stored->at(choiceKey));
        ASSERT_NE(value, nullptr);
        // The value confirmed last, or the one whose write the kill interrupted.
        EXPECT_TRUE(*value == written || *value == written + 1) << "stored " << *value;
        EXPECT_EQ(withoutChoice(*stored), others);
        // The killed writer's lock is gone with it: the next writer goes ahead.
        ASSERT_TRUE(PreferencesFile(store).setInteger(*value, choiceKey));
        confirmed = *value;
    }
    EXPECT_GT(kills, 5);
    EXPECT_GT(confirmed, 0) << "no write finished before a kill";
}

// Another program holds the store's lock: a write waits for it a bounded time and then fails,
// the store as it was; a lock that comes free while the write waits lets it go ahead.
TEST(PreferencesLock, AWriteWaitsABoundedTimeForTheLockOfAnotherProgram) {
    TempFolder folder;
    const fs::path store = folder / "com.kalderis.r460.settings.plist";
    const fs::path lock = store.string() + ".lock";
    writeFile(store, storeWithOtherKeys);
    {
        LockHolder other(lock);
        ASSERT_TRUE(other.locked());
        EXPECT_FALSE(
            PreferencesFile(store, std::chrono::milliseconds(200)).setInteger(2, choiceKey));
        EXPECT_EQ(readFile(store), storeWithOtherKeys);
    }
    {
        LockHolder other(lock);
        ASSERT_TRUE(other.locked());
        std::thread letGo([&other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            other.release();
        });
        const bool stored =
            PreferencesFile(store, std::chrono::seconds(30)).setInteger(2, choiceKey);
        letGo.join();
        EXPECT_TRUE(stored);
    }
    PreferencesFile reader(store);
    EXPECT_EQ(reader.objectForKey(choiceKey), InfoValue(std::int64_t{2}));
    EXPECT_EQ(reader.objectForKey("text"), InfoValue(std::string("kept")));
}

struct WriteFaultCase {
    std::string name;
    Restrictions restrictions;
    // Adjusts the folder, the store and its lock file, all of them root's at first.
    std::function<void(const fs::path& folder, const fs::path& store, const fs::path& lock)>
        prepare;
};

// As root, permission bits do not stop a write: the user "nobody" meets them. Each row fails at
// another step: the lock, the new file beside the store, reading the store, writing the new file.
TEST(PreferencesWriteFaults, AFailedWriteAnswersFalseAndLeavesTheFolderAsItWas) {
    const auto noChange = [](const fs::path&, const fs::path&, const fs::path&) {};
    const std::vector<WriteFaultCase> cases = {
        {"a folder and a lock file the user may not write", {.asNobody = true}, noChange},
        {"a folder the user may not write, its lock file writable",
         {.asNobody = true},
         [](const fs::path&, const fs::path&, const fs::path& lock) {
             giveToNobody(lock, fs::perms::owner_read | fs::perms::owner_write);
         }},
        {"a store the user may write but not read",
         {.asNobody = true},
         [](const fs::path& folder, const fs::path& store, const fs::path& lock) {
             giveToNobody(folder, fs::perms::owner_all);
             giveToNobody(lock, fs::perms::owner_read | fs::perms::owner_write);
             giveToNobody(store, fs::perms::owner_write);
         }},
        {"a full disk: the new store cannot be written whole", {.fileSizeLimit = 256}, noChange},
    };
    for (const WriteFaultCase& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder top;
        fs::permissions(top.path(), fs::perms::owner_all | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        const fs::path folder = top / "config";
        const fs::path store = folder / "com.kalderis.r460.settings.plist";
        const fs::path lock = store.string() + ".lock";
        writeFile(store, storeWithOtherKeys);
        writeFile(lock, "");
        fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
        row.prepare(folder, store, lock);
        const std::map<std::string, std::string> before = filesIn(folder);

        const int outcome = runInChild(row.restrictions, [&] {
            return PreferencesFile(store).setInteger(2, choiceKey) ? 1 : 0;
        });

        EXPECT_EQ(outcome, 0) << "1: the write claimed success";
        EXPECT_EQ(filesIn(folder), before);
        PreferencesFile reader(store);
        EXPECT_EQ(reader.objectForKey(choiceKey), InfoValue(std::int64_t{0}));
        EXPECT_EQ(reader.objectForKey("text"), InfoValue(std::string("kept")));
    }
}

// Readers refuse a store above the size limit. A compact store just below the limit grows past it
// when written again as indented XML, with its data split into lines.
TEST(PreferencesWriteFaults, AWriteThatWouldGrowTheStoreBeyondWhatReadersAcceptIsRefused) {
    TempFolder folder;
    const fs::path store = folder / "com.kalderis.r460.settings.plist";
    const std::string start = "<plist version=\"1.0\"><dict><key>connectionChoice</key>"
                              "<integer>0</integer><key>blob</key><data>";
    const std::string end = "</data></dict></plist>";
    const std::string compact =
        start + std::string((maximumPropertyListSize - start.size() - end.size()) / 4 * 4, 'A') +
        end;
    writeFile(store, compact);
    PreferencesFile preferences(store);
    ASSERT_EQ(preferences.objectForKey(choiceKey), InfoValue(std::int64_t{0}));
    ASSERT_GT(withInteger(compact, choiceKey, 2).size(), maximumPropertyListSize);

    EXPECT_FALSE(preferences.setInteger(2, choiceKey));

    EXPECT_EQ(readFile(store), compact);
    EXPECT_EQ(preferences.objectForKey(choiceKey), InfoValue(std::int64_t{0}));
    EXPECT_TRUE(preferences.objectForKey("blob").has_value());
}

// Root run with another user's environment (sudo -E) saves into that user's folder, where the
// user put a link in the lock's place, pointing where root would make a file: the save fails and
// nothing is made.
TEST(PreferencesAsRoot, ALinkInTheLocksPlaceMakesNothing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the rule under test is root's";
    TempFolder folder;
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::path theirs = folder / "config";
    fs::create_directories(theirs);
    giveToNobody(theirs, fs::perms::owner_all | fs::perms::others_exec);
    const fs::path made = folder / "made-by-root";
    ASSERT_EQ(
        runInChild({.asNobody = true},
                   [&] { return ::symlink(made.c_str(), (theirs / "suite.plist.lock").c_str()); }),
        0);

    EXPECT_FALSE(PreferencesFile(theirs / "suite.plist").setInteger(1, choiceKey));
    EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
    EXPECT_FALSE(fs::exists(theirs / "suite.plist"));
}

// Root's saves go only into folders that nobody else may change: a configuration folder of a
// user's, or one below a folder anybody may write without the sticky bit, is refused before
// anything is made; root's own folders and a sticky one are used as before.
TEST(PreferencesAsRoot, OnlyFoldersNobodyElseMayChangeTakeRootsSave) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the rule under test is root's";
    struct Row {
        const char* name;
        std::function<fs::path(const fs::path& top)> make;
        bool saved;
    };
    const std::vector<Row> rows = {
        {"root's own folder, missing yet", [](const fs::path& top) { return top / "config"; },
         true},
        {"a sticky folder anybody may write",
         [](const fs::path& top) {
             fs::create_directories(top / "shared");
             fs::permissions(top / "shared", fs::perms::all | fs::perms::sticky_bit);
             return top / "shared" / "config";
         },
         true},
        {"a user's folder",
         [](const fs::path& top) {
             fs::create_directories(top / "home" / "config");
             giveToNobody(top / "home", fs::perms::owner_all);
             return top / "home" / "config";
         },
         false},
        {"below a folder anybody may write, not sticky",
         [](const fs::path& top) {
             fs::create_directories(top / "open");
             fs::permissions(top / "open", fs::perms::all);
             return top / "open" / "config";
         },
         false},
        {"through a link",
         [](const fs::path& top) {
             fs::create_directories(top / "real");
             fs::create_directory_symlink(top / "real", top / "link");
             return top / "link" / "config";
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder top;
        const fs::path config = row.make(top.path());
        EXPECT_EQ(PreferencesFile(config / "suite.plist").setInteger(1, choiceKey), row.saved);
        EXPECT_EQ(fs::exists(config / "suite.plist"), row.saved);
    }
}

} // namespace
} // namespace kalderis::test
