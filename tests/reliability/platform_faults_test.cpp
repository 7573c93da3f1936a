// Faults of the platform layer caused for real: a preference store or Info.plist that is a FIFO,
// files full of entities that libplist reads in quadratic time, a corrupt store that a save
// replaces, and a user without HOME. Whatever could hang runs in a child under a watchdog.
#include "core/identity.h"
#include "platform/linux/preferences_file.h"
#include "platform/linux/property_list.h"
#include "reliability/restricted_process.h"
#include "support/bundle_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace kalderis::test {
namespace {

namespace fs = std::filesystem;

const std::string choiceKey = "connectionChoice";
const std::string storeName = "com.kalderis.r460.settings.plist";
constexpr auto watchdog = std::chrono::seconds(30);

// Runs `body` in a child that SIGALRM ends after the watchdog's time: a body that blocks fails the
// test instead of hanging it.
int runWatched(const std::function<int()>& body, const Restrictions& restrictions = {}) {
    return runInChild(restrictions, [&] {
        ::alarm(static_cast<unsigned>(watchdog.count()));
        return body();
    });
}

// The device tool's Info.plist as XML with one more string made of `entities` "&amp;" entities,
// padded with plain text to `size` bytes.
std::string infoWithEntities(std::size_t entities, std::size_t size) {
    std::string xml = test::xmlPropertyList(standardInfo("R460", false));
    std::string item = "<key>NSHumanReadableCopyright</key><string>";
    for (std::size_t i = 0; i < entities; ++i)
        item += "&amp;";
    const std::string end = "</string>";
    if (size > xml.size() + item.size() + end.size())
        item += std::string(size - xml.size() - item.size() - end.size(), 'x');
    xml.insert(xml.rfind("</dict>"), item + end);
    return xml;
}

// The files beside `store` kept aside from it, with their bytes.
std::map<std::string, std::string> keptAside(const fs::path& store) {
    std::map<std::string, std::string> files;
    const std::string prefix = store.stem().string() + ".corrupt-";
    for (const auto& entry : fs::directory_iterator(store.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".plist"))
            files[name] = readFile(entry.path());
    }
    return files;
}

fs::path programIn(const fs::path& folder, const std::optional<std::string>& rawInfo) {
    BundleSpec spec;
    spec.info = standardInfo("R460", false);
    spec.rawInfo = rawInfo;
    spec.realProgram = true;
    return writeBundle(folder / "KALDERIS R460.app", spec);
}

// Starts the tool `programIn` laid out in `folder` far enough to read its store, in
// `folder`/config, and draw the preview.
ProcessResult startPreview(const fs::path& tool, const TempFolder& folder) {
    return runProcess(tool, {"--render-preview", (folder / "preview.png").string()},
                      {{"XDG_CONFIG_HOME", (folder / "config").string()},
                       {"QT_QPA_PLATFORM", "offscreen"},
                       {"XDG_RUNTIME_DIR", folder.path().string()}},
                      folder.path(), watchdog);
}

struct SlowInputCase {
    std::string name;
    std::string bytes;
    // Whether the reader takes the file; otherwise it counts as no information.
    bool read;
};

// libplist 2.2 moves the rest of a text for every entity in it: 4 MB of "&amp;" took 53 s.
TEST(SlowInputs, EntityRichFilesOfOneTwoAndFourMegabytesNeitherHangStartUpNorSaving) {
    const std::size_t megabyte = 1024 * 1024;
    const std::vector<SlowInputCase> cases = {
        {"1 MB of entities", infoWithEntities(megabyte / 5, megabyte), false},
        {"2 MB of entities", infoWithEntities(2 * megabyte / 5, 2 * megabyte), false},
        {"4 MB of entities", infoWithEntities(4 * megabyte / 5, 4 * megabyte), false},
        {"1,001 entities in 8 KB", infoWithEntities(1001, 8192), false},
        {"1,000 entities in 200 KB, within the limits", infoWithEntities(1000, 200 * 1024), true},
    };
    for (const SlowInputCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parsePropertyList(row.bytes).has_value(), row.read);

        // As Info.plist: the self-check ends, passing only when the file was read.
        TempFolder folder;
        const fs::path program = programIn(folder.path(), row.bytes);
        const std::map<std::string, std::string> environment = {
            {"XDG_CONFIG_HOME", (folder / "config").string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_RUNTIME_DIR", folder.path().string()}};
        const ProcessResult check =
            runProcess(program, {"--self-check"}, environment, folder.path(), watchdog);
        EXPECT_FALSE(check.timedOut);
        EXPECT_EQ(check.exitStatus, row.read ? 0 : 1) << check.standardError;

        // As the store: start-up reads it and ends; a save stores the new value.
        TempFolder other;
        const fs::path tool = programIn(other.path(), std::nullopt);
        const fs::path store = other / "config" / storeName;
        writeFile(store, row.bytes);
        const ProcessResult start = startPreview(tool, other);
        EXPECT_FALSE(start.timedOut);
        EXPECT_EQ(start.exitStatus, 0) << start.standardError;
        EXPECT_EQ(
            runWatched([&] { return PreferencesFile(store).setInteger(2, choiceKey) ? 0 : 1; }), 0);
        PreferencesFile reader(store);
        EXPECT_EQ(reader.objectForKey(choiceKey), InfoValue(std::int64_t{2}));
        EXPECT_EQ(reader.objectForKey("NSHumanReadableCopyright").has_value(), row.read);
        EXPECT_EQ(keptAside(store).size(), row.read ? 0u : 1u);
    }
}

TEST(SlowInputs, AStoreOrInfoPlistThatIsAFifoNeitherBlocksStartUpNorSaving) {
    // Info.plist a FIFO: the self-check ends without information.
    TempFolder folder;
    const fs::path program = programIn(folder.path(), std::nullopt);
    const fs::path info = folder / "KALDERIS R460.app" / "Contents" / "Info.plist";
    fs::remove(info);
    ASSERT_EQ(::mkfifo(info.c_str(), 0600), 0);
    const ProcessResult check =
        runProcess(program, {"--self-check"}, {{"XDG_CONFIG_HOME", (folder / "config").string()}},
                   folder.path(), watchdog);
    EXPECT_FALSE(check.timedOut);
    EXPECT_EQ(check.exitStatus, 1) << check.standardError;

    // The store a FIFO: start-up reads no choice, a save is refused and the FIFO stays.
    TempFolder other;
    const fs::path tool = programIn(other.path(), std::nullopt);
    const fs::path store = other / "config" / storeName;
    fs::create_directories(store.parent_path());
    ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
    const ProcessResult start = startPreview(tool, other);
    EXPECT_FALSE(start.timedOut);
    EXPECT_EQ(start.exitStatus, 0) << start.standardError;
    EXPECT_EQ(runWatched([&] { return PreferencesFile(store).setInteger(1, choiceKey) ? 0 : 1; }),
              1);
    EXPECT_TRUE(fs::is_fifo(store));
    EXPECT_TRUE(keptAside(store).empty());
}

struct CorruptCase {
    std::string name;
    std::string bytes;
};

TEST(CorruptStore, IsKeptAsideByteForByteAndTheSaveStoresTheNewValue) {
    using namespace std::string_literals;
    const std::string valid = test::xmlPropertyList({{"other", std::string("kept")}});
    const std::vector<CorruptCase> cases = {
        {"plain text", "connectionChoice = 1\n"},
        {"XML cut short", valid.substr(0, valid.size() / 2)},
        {"binary garbage", "bplist00\x01\x02\x03\xff"s},
        {"NUL bytes", std::string(64, '\0')},
        {"an array at the root", "<plist version=\"1.0\"><array/></plist>"},
        {"beyond the size limit", "<plist version=\"1.0\"><dict><key>blob</key><data>" +
                                      std::string(maximumPropertyListSize, 'A') +
                                      "</data></dict></plist>"},
    };
    for (const CorruptCase& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        const fs::path store = folder / storeName;
        writeFile(store, row.bytes);
        PreferencesFile preferences(store);

        ASSERT_TRUE(preferences.setInteger(2, choiceKey));
        EXPECT_EQ(preferences.objectForKey(choiceKey), InfoValue(std::int64_t{2}));
        const auto aside = keptAside(store);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside.begin()->second, row.bytes);
        EXPECT_TRUE(aside.begin()->first.starts_with("com.kalderis.r460.settings.corrupt-"))
            << aside.begin()->first;

        // A second corrupt store, within the same second as likely as not, gets a name of its
        // own; the first stays as it was.
        writeFile(store, row.bytes + "2");
        ASSERT_TRUE(preferences.setInteger(1, choiceKey));
        const auto both = keptAside(store);
        ASSERT_EQ(both.size(), 2u);
        EXPECT_EQ(both.at(aside.begin()->first), row.bytes);
        std::set<std::string> contents;
        for (const auto& [name, bytes] : both)
            contents.insert(bytes);
        EXPECT_EQ(contents, (std::set<std::string>{row.bytes, row.bytes + "2"}));
        EXPECT_EQ(preferences.objectForKey(choiceKey), InfoValue(std::int64_t{1}));
        // Nothing else beside the store: no temporary file left.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()),
                  4);
    }
}

TEST(CorruptStore, ThatCannotBeKeptAsideStaysAndTheSaveFails) {
    // As "nobody" in a folder that user may not write, holding a store and a lock file it may.
    TempFolder top;
    fs::permissions(top.path(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::path store = top / storeName;
    writeFile(store, "corrupt");
    writeFile(top / (storeName + ".lock"), "");
    giveToNobody(store, fs::perms::owner_read | fs::perms::owner_write);
    giveToNobody(top / (storeName + ".lock"), fs::perms::owner_read | fs::perms::owner_write);

    const int saved =
        runWatched([&] { return PreferencesFile(store).setInteger(1, choiceKey) ? 1 : 0; },
                   {.asNobody = true});

    EXPECT_EQ(saved, 0);
    EXPECT_EQ(readFile(store), "corrupt");
    EXPECT_TRUE(keptAside(store).empty());
}

// Runs `body` in a child with mounts of its own, HOME unset and root's home folder (from the
// password database) replaced by `home`; 77 when the system allows no mount namespace.
constexpr int noMountNamespace = 77;
int withHomeFromThePasswordDatabase(const fs::path& home, const std::function<int()>& body) {
    return runWatched([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(home.c_str(), "/root", nullptr, MS_BIND, nullptr) != 0)
            return noMountNamespace;
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        return body();
    });
}

std::set<std::string> entriesOfTheRoot() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator("/"))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(HomeFolder, WithoutHomeTheStoreLiesBelowTheHomeInThePasswordDatabase) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "replacing root's home folder in a mount namespace needs root";
    TempFolder home;
    const std::set<std::string> before = entriesOfTheRoot();
    const int status = withHomeFromThePasswordDatabase(home.path(), [] {
        const std::optional<fs::path> folder = userConfigFolder();
        if (folder != fs::path("/root/.config"))
            return 1;
        return PreferencesFile(*folder / storeName).setInteger(1, choiceKey) ? 0 : 2;
    });
    if (status == noMountNamespace)
        GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(PreferencesFile(home / ".config" / storeName).objectForKey(choiceKey),
              InfoValue(std::int64_t{1}));
    EXPECT_EQ(entriesOfTheRoot(), before);
}

// A user the password database does not know, with HOME unset or naming the root folder: the
// program refuses to start with one line, and writes nothing.
TEST(HomeFolder, AUserWithoutAnyHomeIsRefusedWithOneLineAndNothingLandsAtTheRoot) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "running as a user without an entry in the password database needs root";
    const uid_t stranger = 54321;
    ASSERT_EQ(::getpwuid(stranger), nullptr) << "uid 54321 has an entry here";
    TempFolder folder;
    fs::permissions(folder.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const fs::path program = programIn(folder.path(), std::nullopt);
    const std::set<std::string> before = entriesOfTheRoot();
    for (const char* home : {static_cast<const char*>(nullptr), "/", ""}) {
        SCOPED_TRACE(home ? "HOME=\"" + std::string(home) + "\"" : "HOME unset");
        const fs::path errors = folder / "errors";
        fs::remove(errors);
        const int status = runWatched([&] {
            const int output = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (output < 0 || ::dup2(output, STDERR_FILENO) < 0 || ::setgid(stranger) != 0 ||
                ::setuid(stranger) != 0)
                return 126;
            if (home)
                ::setenv("HOME", home, 1);
            else
                ::unsetenv("HOME");
            ::unsetenv("XDG_CONFIG_HOME");
            if (userConfigFolder())
                return 3;
            ::execl(program.c_str(), program.c_str(), "--self-check", nullptr);
            return 127;
        });
        EXPECT_EQ(status, 2);
        const std::string text = readFile(errors);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_NE(text.find("home folder"), std::string::npos) << text;
    }
    EXPECT_EQ(entriesOfTheRoot(), before);
}

} // namespace
} // namespace kalderis::test
