/*
 * Checks which bundle on disk counts as the installed device settings tool of a model, where that
 * bundle belongs, and when a newly found one is reported. The fixture gives a LinuxSystem an
 * applications folder inside a temporary folder; the tests write bundles there and then question
 * currentInstallPresent with an identity from toolOf. Most bundles start from the dictionary of an
 * accepted tool and differ from it in one respect, so a refusal points to that respect. The report
 * rule at the end is a plain table of two flags and touches no files.
 */
#include "core/installed_copy.h"
#include "platform/linux/linux_system.h"
#include "platform/platform.h"
#include "support/bundle_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using test::BundleSpec;
using test::standardInfo;
using test::TempFolder;
using test::writeBundle;

// The device settings tool of `model`, spelt in lower case as the platform spells it.
Identity toolOf(const std::string& model) {
    // `false` selects the device settings tool rather than the installer. For "R460" the lowered
    // model leads to the identifier com.kalderis.r460.center, which a bundle has to carry to
    // count.
    return identityOf(model, false, platform::unicodeLowerCased);
}

// Replaces one key in the accepted dictionary, or adds it. The value keeps its type, so the text
// "2" and the integer 2 can be told apart.
InfoDictionary deviceInfoWith(const std::string& key, InfoValue value) {
    InfoDictionary info = standardInfo("R460", false);
    info[key] = std::move(value);
    return info;
}

// Erasing a key that is not there changes nothing, so a misspelt key leaves an accepted bundle and
// makes a row that expects a refusal fail.
InfoDictionary deviceInfoWithout(const std::string& key) {
    InfoDictionary info = standardInfo("R460", false);
    info.erase(key);
    return info;
}

// Sets the dictionary only; a row that needs another plist format, a raw plist or a file without
// execute permission changes the returned layout itself.
BundleSpec bundleOf(InfoDictionary info) {
    BundleSpec layout;
    layout.info = std::move(info);
    return layout;
}

// GoogleTest builds a new fixture for each test, so no bundle is carried from one test to the
// next.
class InstalledCopyTest : public ::testing::Test {
  protected:
    // Has to stay the first member: the paths below are built from it, and `system` from those
    // paths, in the order of declaration. Destruction runs the other way, so the folder outlives
    // its users.
    TempFolder folder;
    fs::path applications = folder / "Applications";
    fs::path installed = applications / "KALDERIS R460.app";
    LinuxSystem system{test::builtExecutable(), applications, folder / "config"};

    void SetUp() override { fs::create_directories(applications); }
};

struct InstalledCase {
    // `bundle` nothing: no bundle is written; `afterwards` changes the written bundle.
    InstalledCase(std::string name, bool present, std::optional<BundleSpec> bundle,
                  std::function<void(const fs::path&)> afterwards = {},
                  std::string folderName = "KALDERIS R460.app")
        : name(std::move(name)), present(present), bundle(std::move(bundle)),
          afterwards(std::move(afterwards)), folderName(std::move(folderName)) {}

    std::string name;
    bool present;
    std::optional<BundleSpec> bundle;
    std::function<void(const fs::path&)> afterwards;
    // The default is the place where the R460 tool is looked for; another name puts an otherwise
    // acceptable bundle where it must not be found.
    std::string folderName;
};

TEST_F(InstalledCopyTest, CountsOnlyTheCurrentToolOfThisModelAtItsInstalledLocation) {
    BundleSpec binary = bundleOf(standardInfo("R460", false));
    binary.format = test::PlistFormat::binary;
    BundleSpec malformed = bundleOf(standardInfo("R460", false));
    // Every key right, but the dictionary is never closed.
    malformed.rawInfo =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "<key>CFBundleExecutable</key><string>kalderis</string>\n"
        "<key>CFBundleIdentifier</key><string>com.kalderis.r460.center</string>\n"
        "<key>CFBundleVersion</key><string>2</string>\n";
    BundleSpec notExecutable = bundleOf(standardInfo("R460", false));
    notExecutable.executable = false;

    // The version is compared as text: "2" counts, while "2.0", "02", " 2" and the integer 2 do
    // not, although a numeric comparison would accept them. The identifier is compared with its
    // case, so com.kalderis.R460.center is refused.
    const std::vector<InstalledCase> cases = {
        {"nothing installed", false, std::nullopt},
        {"the current tool", true, bundleOf(standardInfo("R460", false))},
        {"the current tool with a binary Info.plist", true, binary},
        {"an identifier with the model in upper case", false,
         bundleOf(deviceInfoWith("CFBundleIdentifier", std::string("com.kalderis.R460.center")))},
        {"the installer's identifier", false, bundleOf(standardInfo("R460", true))},
        {"no identifier", false, bundleOf(deviceInfoWithout("CFBundleIdentifier"))},
        {"no CFBundleVersion", false, bundleOf(deviceInfoWithout("CFBundleVersion"))},
        {"CFBundleVersion the integer 2", false,
         bundleOf(deviceInfoWith("CFBundleVersion", std::int64_t{2}))},
        {"CFBundleVersion 2.0", false,
         bundleOf(deviceInfoWith("CFBundleVersion", std::string("2.0")))},
        {"CFBundleVersion 02", false,
         bundleOf(deviceInfoWith("CFBundleVersion", std::string("02")))},
        {"CFBundleVersion with a leading space", false,
         bundleOf(deviceInfoWith("CFBundleVersion", std::string(" 2")))},
        {"CFBundleVersion 1", false, bundleOf(deviceInfoWith("CFBundleVersion", std::string("1")))},
        {"the executable missing", false, bundleOf(standardInfo("R460", false)),
         [](const fs::path& bundle) { fs::remove(bundle / "Contents" / "MacOS" / "kalderis"); }},
        {"the executable without execute permission", false, notExecutable},
        {"no CFBundleExecutable", false, bundleOf(deviceInfoWithout("CFBundleExecutable"))},
        {"CFBundleExecutable naming a folder", false,
         bundleOf(deviceInfoWith("CFBundleExecutable", std::string("Tools"))),
         [](const fs::path& bundle) {
             // A folder usually has execute permission too, so a check of the permission bits
             // alone would accept it. Removing what may already have the name comes first, because
             // a folder cannot be created over a regular file.
             fs::path named = bundle / "Contents" / "MacOS" / "Tools";
             fs::remove(named);
             fs::create_directories(named);
         }},
        {"a malformed Info.plist", false, malformed},
        {"another model's tool in its own place",
         false,
         bundleOf(standardInfo("T580", false)),
         {},
         "KALDERIS T580.app"},
        {"another model's tool in this model's place", false,
         bundleOf(standardInfo("T580", false))},
        {"the current tool under another name",
         false,
         bundleOf(standardInfo("R460", false)),
         {},
         "KALDERIS R460 copy.app"},
        {"a regular file in the bundle's place", false, std::nullopt,
         [](const fs::path& bundle) { test::writeFile(bundle, "not a bundle"); }},
    };
    for (const InstalledCase& row : cases) {
        SCOPED_TRACE(row.name);
        // All rows share one fixture. Without this step the R460 bundle of an earlier row would
        // remain and make a later row, such as the one with the tool under another name, find it.
        fs::remove_all(applications);
        fs::create_directories(applications);
        fs::path location = applications / row.folderName;
        if (row.bundle)
            writeBundle(location, *row.bundle);
        // Runs after the bundle is written because it damages that bundle; in the row without a
        // bundle it puts a plain file at the location instead.
        if (row.afterwards)
            row.afterwards(location);

        // The question is about R460 in every row, also where a T580 bundle was written.
        EXPECT_EQ(currentInstallPresent(system, toolOf("R460")), row.present);
    }
}

// The model decides both the folder name and the identifier looked for, so the same bundle counts
// for T580 and is nothing to R460.
TEST_F(InstalledCopyTest, CountsAnotherModelsToolForThatModel) {
    writeBundle(applications / "KALDERIS T580.app", bundleOf(standardInfo("T580", false)));
    EXPECT_TRUE(currentInstallPresent(system, toolOf("T580")));
    EXPECT_FALSE(currentInstallPresent(system, toolOf("R460")));
}

TEST_F(InstalledCopyTest, ReadsTheInstalledBundleAnewOnEveryCall) {
    // One identity and one system serve all the steps, so an answer remembered from an earlier
    // call would show up as a wrong result in the next step.
    const Identity identity = toolOf("R460");
    EXPECT_FALSE(currentInstallPresent(system, identity));

    writeBundle(installed, bundleOf(standardInfo("R460", false)));
    EXPECT_TRUE(currentInstallPresent(system, identity));

    // Version 3 is refused although it is higher: the version has to be equal, not at least 2.
    writeBundle(installed, bundleOf(deviceInfoWith("CFBundleVersion", std::string("3"))));
    EXPECT_FALSE(currentInstallPresent(system, identity));

    writeBundle(installed, bundleOf(standardInfo("R460", false)));
    EXPECT_TRUE(currentInstallPresent(system, identity));

    // fs::permissions replaces all the bits by default, so this takes the execute permission away
    // while the dictionary stays right.
    fs::permissions(installed / "Contents" / "MacOS" / "kalderis", fs::perms::owner_read);
    EXPECT_FALSE(currentInstallPresent(system, identity));

    fs::remove_all(installed);
    EXPECT_FALSE(currentInstallPresent(system, identity));
}

// No bundle is written here: the place follows from the product name alone, whether or not
// something is installed there.
TEST_F(InstalledCopyTest, PlacesTheToolInTheApplicationsFolderUnderItsProductName) {
    EXPECT_EQ(installedURL(system, toolOf("R460")), applications / "KALDERIS R460.app");
    EXPECT_EQ(installedURL(system, toolOf("V690")), applications / "KALDERIS V690.app");
}

// A slash would split the bundle's name into several path components: "a/b" would become the
// folder "KALDERIS a" with "b.app" in it. Such a model gets no location at all instead of an
// altered name.
TEST_F(InstalledCopyTest, HasNoPlaceForAModelThatWouldReachOutsideTheApplicationsFolder) {
    for (const std::string model : {"../x", "a/b", "/"}) {
        SCOPED_TRACE(model);
        const Identity identity = toolOf(model);
        EXPECT_EQ(installedURL(system, identity), std::nullopt);

        // A bundle that would match if the name were followed as a path.
        writeBundle(applications / (identity.product + ".app"),
                    bundleOf(standardInfo(model, false)));
        // Without a location there is nothing to look at, so even the matching bundle just written
        // does not count.
        EXPECT_FALSE(currentInstallPresent(system, identity));
    }
}

struct ReportCase {
    bool startedWithoutCurrentInstall;
    bool currentInstallPresent;
    bool report;
};

TEST(ShouldReportNewInstallation, ReportsOnlyAToolThatAppearedSinceStart) {
    // Only the first row is news: the tool was missing at the start and is there now. In the third
    // it was already there at the start, so its presence is not reported.
    const std::vector<ReportCase> cases = {
        {true, true, true},
        {true, false, false},
        {false, true, false},
        {false, false, false},
    };
    for (const ReportCase& row : cases) {
        // The rows have no names, so the two inputs identify the failing one.
        SCOPED_TRACE(::testing::Message() << "started without: " << row.startedWithoutCurrentInstall
                                          << ", present: " << row.currentInstallPresent);
        EXPECT_EQ(shouldReportNewInstallation(row.startedWithoutCurrentInstall,
                                              row.currentInstallPresent),
                  row.report);
    }
}

} // namespace
} // namespace kalderis
