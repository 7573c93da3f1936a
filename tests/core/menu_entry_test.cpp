// The device settings tool's entry in the desktop's application menu: written for the tool alone,
// valid for the desktop's own validator whatever its path holds, and removed again.
#include "platform/linux/menu_entry.h"
#include "support/bundle_fixture.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using ::testing::HasSubstr;

// The desktop's validator on a written entry: no complaint at all.
void expectValid(const fs::path& entry) {
    // The validator can print a warning or a hint and still exit with 0, so the status alone is
    // not enough. The second check asks for silence on both streams.
    const test::ProcessResult check = test::runProcess("/usr/bin/desktop-file-validate",
                                                       {entry.string()}, {}, entry.parent_path());
    EXPECT_EQ(check.exitStatus, 0) << check.standardOutput << check.standardError;
    EXPECT_EQ(check.standardOutput + check.standardError, "");
}

// The mask 07777 keeps the permission, set-id and sticky bits and drops the file type that
// `st_mode` also carries, so the result compares directly with a value such as 0644. `status`
// starts zeroed: if `stat` fails, the answer is 0, which no caller here accepts.
mode_t modeOf(const fs::path& file) {
    struct stat status {};
    stat(file.c_str(), &status);
    return status.st_mode & 07777;
}

// The identifier and the name come from the bundle, while the comment is filled in here before the
// entry is written. The identifier then serves as the desktop file's name, the icon's name and the
// window class, so these checks change together.
TEST(MenuEntry, TheBuiltToolGetsAValidEntryAndItsIcon) {
    TempFolder data;
    std::optional<MenuEntry> entry = menuEntryOf(test::builtDeviceBundle());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->identifier, "com.kalderis.r460.center");
    EXPECT_EQ(entry->name, "KALDERIS R460");
    // The line under the name in the first language, and in English where the locale asks.
    entry->comment = {"打印机设备设置", {{"en", "Printer device settings"}}};

    ASSERT_EQ(addToMenu(*entry, data.path()), std::nullopt);

    const fs::path written = data / "applications" / "com.kalderis.r460.center.desktop";
    const fs::path icon = data / "icons/hicolor/scalable/apps/com.kalderis.r460.center.svg";
    expectValid(written);
    const std::string text = test::readFile(written);
    EXPECT_THAT(text, HasSubstr("\nName=KALDERIS R460\n"));
    EXPECT_THAT(text, HasSubstr("\nComment=打印机设备设置\nComment[en]=Printer device settings\n"));
    EXPECT_THAT(text, HasSubstr("\nIcon=com.kalderis.r460.center\n"));
    // The expected path is quoted but not escaped, so this line presumes a build folder whose path
    // holds none of the characters that Exec escapes.
    EXPECT_THAT(text, HasSubstr("\nExec=\"" + entry->executable.string() + "\"\n"));
    EXPECT_THAT(text, HasSubstr("\nStartupWMClass=com.kalderis.r460.center\n"));
    EXPECT_EQ(test::readFile(icon),
              test::readFile(test::builtDeviceBundle() / "Contents/Resources/AppIcon.svg"));
    // Two empty files would also be equal, so this shows that the icon has content.
    EXPECT_THAT(test::readFile(icon), HasSubstr("<svg"));
    EXPECT_EQ(modeOf(written), 0644u);
    EXPECT_EQ(modeOf(icon), 0644u);

    removeFromMenu(*entry, data.path());
    EXPECT_FALSE(fs::exists(written));
    EXPECT_FALSE(fs::exists(icon));
}

// Quotes, dollars, back quotes, backslashes and per cent signs in the bundle's path stay one
// argument of Exec, as the validator reads it.
TEST(MenuEntry, APathFullOfReservedCharactersStaysValid) {
    TempFolder folder;
    const fs::path bundle = folder / "It's \"R460\" $HOME `x` 100% \\n.app";
    test::BundleSpec spec;
    spec.info = test::standardInfo("R460", false);
    test::writeBundle(bundle, spec);
    const std::optional<MenuEntry> entry = menuEntryOf(bundle);
    ASSERT_TRUE(entry);

    ASSERT_EQ(addToMenu(*entry, folder / "data"), std::nullopt);

    const fs::path written = folder / "data/applications/com.kalderis.r460.center.desktop";
    expectValid(written);
    // Two layers of escaping meet here. Exec's quoting puts a backslash before a quote, dollar or
    // back quote, and the escaping of strings in a desktop file doubles that backslash: `$HOME`
    // becomes `\$HOME` and then `\\$HOME` in the file. A per cent sign is doubled because a single
    // one starts a field code.
    EXPECT_THAT(test::readFile(written), HasSubstr("\\\\\"R460\\\\\" \\\\$HOME \\\\`x\\\\` 100%%"));
}

// One refused bundle: `value` replaces the standard one under `key`, and the rest of the
// information stays valid, so the refusal can be put down to that one change.
struct NoEntryRow {
    const char* name;
    std::string key;
    InfoValue value;
};

TEST(MenuEntry, OnlyTheDeviceSettingsToolWithSafeNamesGetsOne) {
    // The identifier becomes a file name, so a slash in it could lead out of the applications
    // folder. A line break in a name would start a line of its own, here a second Exec. The bytes
    // c0 af are an overlong form of the slash and ed a0 80 encodes a surrogate, both of which
    // UTF-8 forbids.
    const std::vector<NoEntryRow> rows = {
        {"the installer", "CFBundleIdentifier", InfoValue(std::string("com.kalderis.r460.setup"))},
        {"another vendor's identifier", "CFBundleIdentifier",
         InfoValue(std::string("org.example.center"))},
        {"an identifier with a slash", "CFBundleIdentifier",
         InfoValue(std::string("com.kalderis.r/../../x.center"))},
        {"an identifier in capitals", "CFBundleIdentifier",
         InfoValue(std::string("com.kalderis.R460.center"))},
        {"a name with a line break", "CFBundleName",
         InfoValue(std::string("KALDERIS\nExec=/bin/sh"))},
        {"no name", "CFBundleName", InfoValue(std::string())},
        {"an executable name with a line break", "CFBundleExecutable",
         InfoValue(std::string("kalderis\nX=1"))},
        {"a name that is not UTF-8", "CFBundleName", InfoValue(std::string("KALDERIS \xff"))},
        {"a name with an overlong sequence", "CFBundleName",
         InfoValue(std::string("KALDERIS \xc0\xaf"))},
        {"an executable name that is not UTF-8", "CFBundleExecutable",
         InfoValue(std::string("kalderis\xed\xa0\x80"))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        test::BundleSpec spec;
        spec.info = test::standardInfo("R460", false);
        spec.info[row.key] = row.value;
        test::writeBundle(folder / "Tool.app", spec);

        EXPECT_EQ(menuEntryOf(folder / "Tool.app"), std::nullopt);
    }
}

// Removing one copy of the tool, say one left in Downloads, must not take the menu entry of the
// copy that is installed in the applications folder.
TEST(MenuEntry, RemovingACopyRemovesOnlyTheEntryThatStartsThatCopy) {
    TempFolder folder;
    test::BundleSpec spec;
    spec.info = test::standardInfo("R460", false);
    test::writeBundle(folder / "Applications/KALDERIS R460.app", spec);
    test::writeBundle(folder / "Downloads/KALDERIS R460.app", spec);
    const std::optional<MenuEntry> installed =
        menuEntryOf(folder / "Applications/KALDERIS R460.app");
    const std::optional<MenuEntry> other = menuEntryOf(folder / "Downloads/KALDERIS R460.app");
    ASSERT_TRUE(installed && other);
    // Both copies carry the same identifier and hence share one desktop file path. What tells them
    // apart is the executable that the entry starts.
    ASSERT_EQ(addToMenu(*installed, folder / "data"), std::nullopt);
    const fs::path written = folder / "data/applications/com.kalderis.r460.center.desktop";
    const std::string text = test::readFile(written);

    removeFromMenu(*other, folder / "data");
    EXPECT_EQ(test::readFile(written), text);

    removeFromMenu(*installed, folder / "data");
    EXPECT_FALSE(fs::exists(written));
    EXPECT_FALSE(
        fs::exists(folder / "data/icons/hicolor/scalable/apps/com.kalderis.r460.center.svg"));
}

TEST(MenuEntry, AFolderThatCannotBeWrittenIsSaidAndLeavesNothingHalfWritten) {
    TempFolder data;
    // A regular file in the way blocks the folder for a superuser too, which a missing write
    // permission would not do, so the result does not depend on the account that runs the test.
    test::writeFile(data / "applications", "a file where the folder would be");
    const std::optional<MenuEntry> entry = menuEntryOf(test::builtDeviceBundle());
    ASSERT_TRUE(entry);

    const std::optional<std::string> error = addToMenu(*entry, data.path());

    ASSERT_TRUE(error);
    EXPECT_THAT(*error, HasSubstr("applications"));
    EXPECT_EQ(test::readFile(data / "applications"), "a file where the folder would be");
}

} // namespace
} // namespace kalderis
