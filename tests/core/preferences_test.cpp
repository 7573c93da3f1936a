/*
 * Checks that integer settings last in a property list file and that the store treats its
 * surroundings with care: values keep their kind, foreign keys and links survive, a damaged file
 * reads as nothing, and a write that cannot land is reported. Several tests prepare the file's
 * bytes directly, act through `PreferencesFile` and then read the file by another way, so that a
 * value held in memory cannot pass for a stored one. One test lets two processes write at once.
 * The last group goes through `LinuxSystem::openPreferences`, which turns a suite name into a file
 * in the configuration folder.
 */
#include "platform/linux/linux_system.h"
#include "platform/linux/preferences_file.h"
#include "platform/linux/property_list.h"
#include "support/bundle_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempFolder;
using test::toBinaryPropertyList;
using test::writeFile;

// Puts `entries` as they stand between the tags of the root dictionary, so they must be ready XML:
// pairs of a key element and a value element, with special characters already escaped.
std::string xmlStore(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           entries + "</dict>\n</plist>\n";
}

std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class PreferencesFileTest : public ::testing::Test {
  protected:
    // The order of these members matters: `store` is built from `folder` and `preferences` from
    // `store`, and members are initialised in the order of declaration. The file itself does not
    // exist until a test writes it.
    TempFolder folder;
    fs::path store = folder / "com.kalderis.r460.settings.plist";
    PreferencesFile preferences{store};
};

TEST_F(PreferencesFileTest, ReadsBackEveryIntegerAsAnIntegerAfterANewInstanceOpensTheFile) {
    // The list covers the places where an integer could change kind or width: 0 and 1 could come
    // back as Booleans, 1 << 40 does not fit 32 bits, and the two limits need the full signed
    // 64-bit range.
    const std::vector<std::int64_t> values = {0,
                                              1,
                                              2,
                                              -1,
                                              std::int64_t{1} << 40,
                                              std::numeric_limits<std::int64_t>::max(),
                                              std::numeric_limits<std::int64_t>::min()};
    for (std::int64_t value : values) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(preferences.setInteger(value, "connectionChoice"));
        PreferencesFile reopened(store);
        std::optional<InfoValue> stored = reopened.objectForKey("connectionChoice");
        ASSERT_TRUE(stored.has_value());
        ASSERT_TRUE(std::holds_alternative<std::int64_t>(*stored));
        EXPECT_EQ(std::get<std::int64_t>(*stored), value);
    }
}

struct StoredKindCase {
    std::string name;
    std::string entry;
    InfoValue expected;
};

// A user who keeps the store elsewhere and links it into the configuration folder keeps the link:
// the saved value lands in the file it leads to.
TEST_F(PreferencesFileTest, AStoreThatIsALinkIsWrittenThroughToItsTarget) {
    const fs::path elsewhere = folder / "dotfiles" / "kalderis.plist";
    fs::create_directories(elsewhere.parent_path());
    ASSERT_TRUE(preferences.setInteger(1, "connectionChoice"));
    // Moving the file and putting a link in its place leaves `preferences` with the same path as
    // before. A save that renamed a new file over that path would replace the link and leave the
    // old value 1 in the target.
    fs::rename(store, elsewhere);
    fs::create_symlink(elsewhere, store);

    ASSERT_TRUE(preferences.setInteger(2, "connectionChoice"));

    EXPECT_TRUE(fs::is_symlink(store));
    const std::optional<InfoValue> stored =
        PreferencesFile(elsewhere).objectForKey("connectionChoice");
    ASSERT_TRUE(stored && std::holds_alternative<std::int64_t>(*stored));
    EXPECT_EQ(std::get<std::int64_t>(*stored), 2);
}

TEST_F(PreferencesFileTest, ReadsEachStoredValueWithTheKindItWasStoredAs) {
    const std::vector<StoredKindCase> cases = {
        {"the text 1 stays text", "<key>k</key><string>1</string>", std::string("1")},
        {"an integer", "<key>k</key><integer>1</integer>", std::int64_t{1}},
        {"a negative integer", "<key>k</key><integer>-5</integer>", std::int64_t{-5}},
        {"true", "<key>k</key><true/>", true},
        {"a real", "<key>k</key><real>1.5</real>", 1.5},
        {"an array", "<key>k</key><array><integer>1</integer></array>", OtherValue{}},
        {"a dictionary", "<key>k</key><dict/>", OtherValue{}},
    };
    for (const StoredKindCase& row : cases) {
        SCOPED_TRACE(row.name);
        writeFile(store, xmlStore(row.entry));
        // Variants are equal only if they hold the same alternative, so the text "1", the integer
        // 1 and true are told apart here. Arrays and dictionaries both read as `OtherValue`,
        // whatever they contain. The same object reads a new file for each row, so a copy kept
        // from the first row would fail the second.
        EXPECT_EQ(preferences.objectForKey("k"), std::optional<InfoValue>(row.expected));
        EXPECT_EQ(preferences.objectForKey("absent"), std::nullopt);
    }
}

TEST_F(PreferencesFileTest, ReadsABinaryStoreLikeAnXmlOne) {
    writeFile(store, toBinaryPropertyList(xmlStore("<key>k</key><integer>2</integer>"
                                                   "<key>t</key><string>2</string>")));
    EXPECT_EQ(preferences.objectForKey("k"), std::optional<InfoValue>(std::int64_t{2}));
    EXPECT_EQ(preferences.objectForKey("t"), std::optional<InfoValue>(std::string("2")));
}

TEST_F(PreferencesFileTest, AnswersNothingWhenTheStoreDoesNotExist) {
    EXPECT_EQ(preferences.objectForKey("connectionChoice"), std::nullopt);
    EXPECT_FALSE(fs::exists(store));
}

TEST_F(PreferencesFileTest, SettingAnIntegerKeepsEveryOtherKeyWhateverItsKind) {
    // Setting one integer must carry over what the file already holds. The array and the
    // dictionary are the hard cases: they read as `OtherValue`, and a file rebuilt from such
    // values would lose what is inside them.
    writeFile(store, xmlStore("<key>list</key><array><string>a</string><string>b</string></array>"
                              "<key>text</key><string>1</string>"
                              "<key>flag</key><false/>"
                              "<key>ratio</key><real>0.25</real>"
                              "<key>nested</key><dict><key>inner</key><integer>9</integer></dict>"
                              "<key>connectionChoice</key><integer>0</integer>"));

    ASSERT_TRUE(preferences.setInteger(2, "connectionChoice"));
    ASSERT_TRUE(preferences.setInteger(7, "other"));

    // `objectForKey` does not show the inside of an array or a dictionary, so libplist reads the
    // file here. Using `plist_from_xml` also pins the format: this store has to be XML after the
    // writes. On input that cannot be parsed, `root` stays null.
    std::string bytes = readFile(store);
    plist_t root = nullptr;
    plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    ASSERT_NE(root, nullptr);
    // The nodes handed out by `plist_dict_get_item` and `plist_array_get_item` still belong to
    // `root`, so they are not freed one by one and must not be used after `plist_free(root)`.
    // `plist_get_string_val` in contrast allocates a copy, which is why `second` has its own
    // `free`.
    plist_t list = plist_dict_get_item(root, "list");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(plist_get_node_type(list), PLIST_ARRAY);
    ASSERT_EQ(plist_array_get_size(list), 2u);
    char* second = nullptr;
    plist_get_string_val(plist_array_get_item(list, 1), &second);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second, "b");
    free(second);
    plist_t nested = plist_dict_get_item(root, "nested");
    ASSERT_NE(nested, nullptr);
    ASSERT_EQ(plist_get_node_type(nested), PLIST_DICT);
    EXPECT_NE(plist_dict_get_item(nested, "inner"), nullptr);
    plist_free(root);

    EXPECT_EQ(preferences.objectForKey("text"), std::optional<InfoValue>(std::string("1")));
    EXPECT_EQ(preferences.objectForKey("flag"), std::optional<InfoValue>(false));
    EXPECT_EQ(preferences.objectForKey("ratio"), std::optional<InfoValue>(0.25));
    EXPECT_EQ(preferences.objectForKey("connectionChoice"),
              std::optional<InfoValue>(std::int64_t{2}));
    EXPECT_EQ(preferences.objectForKey("other"), std::optional<InfoValue>(std::int64_t{7}));
}

TEST_F(PreferencesFileTest, SettingAnIntegerKeepsTheKeysOfABinaryStore) {
    writeFile(store, toBinaryPropertyList(xmlStore("<key>text</key><string>kept</string>")));
    ASSERT_TRUE(preferences.setInteger(1, "connectionChoice"));
    EXPECT_EQ(preferences.objectForKey("text"), std::optional<InfoValue>(std::string("kept")));
    EXPECT_EQ(preferences.objectForKey("connectionChoice"),
              std::optional<InfoValue>(std::int64_t{1}));
}

struct CorruptCase {
    std::string name;
    std::string bytes;
};

TEST_F(PreferencesFileTest, ACorruptStoreReadsAsNothingStaysUntouchedAndIsReplacedOnTheNextWrite) {
    // The truncated row stops before its entry: the XML declaration and the document type take 142
    // characters, so a cut at 160 falls 18 characters into the opening plist tag. The binary row
    // passes its length of 12, 8 for the header and 4 for the garbage. The array row is well
    // formed, yet its root has no keys to look up.
    const std::vector<CorruptCase> cases = {
        {"an empty file", ""},
        {"plain text", "connectionChoice = 1\n"},
        {"truncated XML",
         xmlStore("<key>connectionChoice</key><integer>1</integer>").substr(0, 160)},
        {"a binary header followed by garbage", std::string("bplist00\x01\x02\xff\xfe", 12)},
        {"an array at the root",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array>"
         "</plist>"},
        {"NUL bytes", std::string(64, '\0')},
    };
    for (const CorruptCase& row : cases) {
        SCOPED_TRACE(row.name);
        writeFile(store, row.bytes);

        EXPECT_EQ(preferences.objectForKey("connectionChoice"), std::nullopt);
        // A read leaves the damaged bytes alone, so the user can still rescue them until something
        // is saved.
        EXPECT_EQ(readFile(store), row.bytes);

        ASSERT_TRUE(preferences.setInteger(2, "connectionChoice"));
        std::optional<InfoDictionary> written = parsePropertyList(readFile(store));
        ASSERT_TRUE(written.has_value());
        // Comparing the whole dictionary shows that the write started from an empty one and took
        // nothing over from the damaged bytes.
        EXPECT_EQ(*written, (InfoDictionary{{"connectionChoice", std::int64_t{2}}}));
    }
}

struct UnwritableCase {
    std::string name;
    fs::path store;
};

TEST(PreferencesFileWrite, FailsWhenTheStoreCannotBeWritten) {
    TempFolder folder;
    // The obstacles are a file where a folder is needed and a folder where the file is needed.
    // Unlike missing permissions, they also stop a process that runs as root.
    writeFile(folder / "plain-file", "not a folder");
    fs::create_directories(folder / "folder-in-the-way.plist");
    const std::vector<UnwritableCase> cases = {
        {"the folder is a regular file", folder / "plain-file" / "suite.plist"},
        {"a deeper folder lies under a regular file",
         folder / "plain-file" / "config" / "suite.plist"},
        {"a folder stands where the store goes", folder / "folder-in-the-way.plist"},
    };
    for (const UnwritableCase& row : cases) {
        SCOPED_TRACE(row.name);
        PreferencesFile preferences(row.store);
        EXPECT_FALSE(preferences.setInteger(1, "connectionChoice"));
        EXPECT_EQ(preferences.objectForKey("connectionChoice"), std::nullopt);
    }
    // A failed write must not clear its own way: the file keeps its text, and the folder is still
    // there without a leftover in it.
    EXPECT_EQ(readFile(folder / "plain-file"), "not a folder");
    EXPECT_TRUE(fs::is_empty(folder / "folder-in-the-way.plist"));
}

TEST(PreferencesFileWrite, CreatesTheMissingConfigurationFolder) {
    TempFolder folder;
    fs::path config = folder / "home" / ".config" / "deeper";
    PreferencesFile preferences(config / "com.kalderis.r460.settings.plist");

    ASSERT_TRUE(preferences.setInteger(1, "connectionChoice"));

    EXPECT_TRUE(fs::is_regular_file(config / "com.kalderis.r460.settings.plist"));
    EXPECT_EQ(preferences.objectForKey("connectionChoice"),
              std::optional<InfoValue>(std::int64_t{1}));
}

TEST(PreferencesFileWrite, LeavesNoTemporaryFileBehindAfterSuccessfulWrites) {
    TempFolder folder;
    fs::path store = folder / "suite.plist";
    PreferencesFile preferences(store);
    ASSERT_TRUE(preferences.setInteger(0, "connectionChoice"));
    std::set<std::string> afterFirstWrite = entriesOf(folder.path());

    // The remainder gives the keys `key1`, `key2` and `key0` in turn, so the first three rounds
    // add keys and the other 17 replace values.
    for (int value = 1; value <= 20; ++value)
        ASSERT_TRUE(preferences.setInteger(value, "key" + std::to_string(value % 3)));

    EXPECT_EQ(entriesOf(folder.path()), afterFirstWrite);
    EXPECT_TRUE(afterFirstWrite.contains("suite.plist"));
    // Whatever else the store keeps beside it (a lock) holds no data of its own.
    for (const std::string& name : afterFirstWrite) {
        if (name != "suite.plist") {
            SCOPED_TRACE(name);
            EXPECT_EQ(fs::file_size(folder / name), 0u);
        }
    }
}

TEST(PreferencesFileWrite, TwoProcessesWritingAtOnceLoseNothingAndReadersAlwaysSeeAWholeFile) {
    TempFolder folder;
    fs::path store = folder / "suite.plist";
    // Each writer sets 200 keys of its own, a0 to a199 and b0 to b199. A writer that saved from a
    // stale copy of the file would drop keys of the other, and the final count would fall short of
    // 400.
    constexpr int writesPerProcess = 200;

    std::vector<pid_t> children;
    for (const std::string prefix : {"a", "b"}) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must leave through `_exit`: falling out of this block would go on with a
        // second copy of the test, whose destructors would work on the folder it shares with the
        // parent. An exit status of 1 tells the parent of a failed write.
        if (child == 0) {
            // A writer in a tight loop holds the lock nearly all the time, and one that waits for
            // it by looking again and again may find it free only when the other is done: the
            // wait outlasts the other writer's whole run.
            PreferencesFile writer(store, std::chrono::minutes(2));
            for (int i = 0; i < writesPerProcess; ++i) {
                if (!writer.setInteger(i, prefix + std::to_string(i)))
                    ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }

    // Failures are only counted until both children end, so that none outlives the test.
    int readsWhileWriting = 0;
    std::vector<std::string> unreadable;
    std::vector<int> statuses;
    while (statuses.size() < children.size()) {
        std::error_code error;
        if (fs::exists(store, error)) {
            // This read does not go through `PreferencesFile`, so nothing holds it back during a
            // write. It would catch a file that is being filled in place; a new state has to
            // appear in one step.
            std::string bytes = readFile(store);
            if (!parsePropertyList(bytes))
                unreadable.push_back(bytes);
            ++readsWhileWriting;
        }
        for (pid_t& child : children) {
            int status = 0;
            // With `WNOHANG`, `waitpid` returns 0 for a child that is still running, so the loop
            // goes on reading. A child that has been collected becomes -1, and the test for a
            // positive number skips it: `waitpid` with -1 would wait for whichever child is left.
            if (child > 0 && ::waitpid(child, &status, WNOHANG) == child) {
                statuses.push_back(status);
                child = -1;
            }
        }
    }
    // The message after `<<` is evaluated just when the expectation fails, so `front()` is reached
    // with at least one element in the list.
    EXPECT_TRUE(unreadable.empty()) << unreadable.size() << " unreadable, first:\n"
                                    << unreadable.front();
    for (int status : statuses) {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // Without a single read during the writes, the check for unreadable files would prove nothing.
    EXPECT_GT(readsWhileWriting, 0);

    std::optional<InfoDictionary> final = parsePropertyList(readFile(store));
    ASSERT_TRUE(final.has_value());
    EXPECT_EQ(final->size(), 2u * writesPerProcess);
    for (const std::string prefix : {"a", "b"}) {
        for (int i = 0; i < writesPerProcess; ++i) {
            auto found = final->find(prefix + std::to_string(i));
            ASSERT_NE(found, final->end()) << prefix << i;
            EXPECT_EQ(found->second, InfoValue(std::int64_t{i}));
        }
    }
}

// A system whose main bundle is the device settings tool with identifier com.kalderis.r460.center.
class OpenPreferencesTest : public ::testing::Test {
  protected:
    OpenPreferencesTest() {
        test::BundleSpec layout;
        layout.info = test::standardInfo("R460", false);
        system =
            std::make_unique<LinuxSystem>(test::writeBundle(folder / "KALDERIS R460.app", layout),
                                          folder / "Applications", config);
    }

    TempFolder folder;
    fs::path config = folder / "config";
    std::unique_ptr<LinuxSystem> system;
};

TEST_F(OpenPreferencesTest, RefusesNamesThatAreNotOneFileInTheFolderOrThatNameTheMainBundle) {
    // The entries cover an empty name, names that mean a folder, names with a slash, and the main
    // bundle's own identifier. The name with a NUL is given its length, 14, because a plain
    // literal would end at the NUL and become `com.kalderis`.
    const std::vector<std::string> refused = {"",
                                              ".",
                                              "..",
                                              "a/b",
                                              "../x",
                                              "/",
                                              "com.kalderis.r460/settings",
                                              std::string("com.kalderis\0x", 14),
                                              "com.kalderis.r460.center"};
    for (const std::string& suite : refused) {
        SCOPED_TRACE("\"" + suite + "\"");
        EXPECT_EQ(system->openPreferences(suite), nullptr);
    }
}

TEST_F(OpenPreferencesTest, KeepsTheSettingsSuiteAsAPropertyListNamedAfterIt) {
    std::unique_ptr<Preferences> preferences =
        system->openPreferences("com.kalderis.r460.settings");
    ASSERT_NE(preferences, nullptr);

    ASSERT_TRUE(preferences->setInteger(1, "connectionChoice"));

    fs::path file = config / "com.kalderis.r460.settings.plist";
    ASSERT_TRUE(fs::is_regular_file(file));
    std::optional<InfoDictionary> stored = parsePropertyList(readFile(file));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->at("connectionChoice"), InfoValue(std::int64_t{1}));
    EXPECT_EQ(
        system->openPreferences("com.kalderis.r460.settings")->objectForKey("connectionChoice"),
        std::optional<InfoValue>(std::int64_t{1}));
}

TEST_F(OpenPreferencesTest, AcceptsTheIdentifierOfAnotherBundle) {
    // The main bundle here is the `center` tool, so the installer's identifier is an ordinary
    // suite name and not the refused one.
    EXPECT_NE(system->openPreferences("com.kalderis.r460.setup"), nullptr);
}

TEST(OpenPreferences, OpensASuiteWhoseWritesFailWhenTheFolderLiesUnderARegularFile) {
    TempFolder folder;
    writeFile(folder / "plain-file", "");
    LinuxSystem system(test::builtExecutable(), folder / "Applications",
                       folder / "plain-file" / "config");
    std::unique_ptr<Preferences> preferences = system.openPreferences("com.kalderis.r460.settings");
    // Opening gives an object even though its folder cannot be made; the trouble shows at the
    // first write, which answers false. A caller therefore has to check `setInteger` and not just
    // the pointer.
    ASSERT_NE(preferences, nullptr);
    EXPECT_FALSE(preferences->setInteger(1, "connectionChoice"));
}

} // namespace
} // namespace kalderis
