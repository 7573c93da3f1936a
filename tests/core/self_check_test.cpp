/*
 * Runs the built program as a separate process, chiefly with `--self-check`, and judges its exit
 * status and both output streams. A row describes a bundle by its Info.plist and contents; the
 * helpers write it into a fresh folder, start the executable from there and compare the result
 * with the expected outcome. Status 0 comes with one verdict line on standard output, status 1
 * with one line on standard error that names the first failing test, and status 2 means that the
 * program refused its model and stopped. Further tests cover the program outside a bundle and the
 * bundles that the build assembled.
 */
#include "platform/bundle.h"
#include "support/bundle_fixture.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using test::BundleSpec;
using test::ProcessResult;
using test::standardInfo;
using test::TempFolder;

using Arguments = std::vector<std::string>;

// Runs `program` in `folder` with the user's configuration and home inside that folder, so that
// no test reads or writes the real home.
ProcessResult runIn(const fs::path& folder, const fs::path& program, const Arguments& arguments,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // The program finds both folders in place, and the offscreen platform lets Qt run without a
    // display, so a start of the whole application does not fail for want of a screen.
    fs::create_directories(folder / "config");
    fs::create_directories(folder / "home");
    return test::runProcess(program, arguments,
                            {{"XDG_CONFIG_HOME", (folder / "config").string()},
                             {"HOME", (folder / "home").string()},
                             {"QT_QPA_PLATFORM", "offscreen"}},
                            folder, timeout);
}

// What the self-check must answer: the verdict line, or the number of the first failing test.
struct Outcome {
    // The two members exclude each other: tests are numbered from 1, so a `failingTest` of 0 means
    // a pass and `verdict` then counts. Otherwise `verdict` is empty and unused.
    std::string verdict;
    int failingTest = 0;
};

Outcome passes(const std::string& verdict) {
    return {verdict, 0};
}

Outcome failsTest(int number) {
    return {"", number};
}

// One line break in total and a line break at the end together mean exactly one finished line. The
// check for empty text comes first because `back()` on an empty string is undefined; its `ASSERT`
// leaves this helper but not the calling test.
void expectOneLine(const std::string& text) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.back(), '\n') << text;
}

void expectOutcome(const ProcessResult& result, const Outcome& outcome) {
    ASSERT_FALSE(result.timedOut);
    if (outcome.failingTest == 0) {
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.standardOutput, outcome.verdict + "\n");
        EXPECT_EQ(result.standardError, "");
        return;
    }
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardOutput, "");
    expectOneLine(result.standardError);
    // The message must name the failing test and none of the other three: for an expected 2, "test
    // 2" has to be found while "test 1", "test 3" and "test 4" must be absent. A report of several
    // failures would not pass.
    for (int number = 1; number <= 4; ++number) {
        bool named =
            result.standardError.find("test " + std::to_string(number)) != std::string::npos;
        EXPECT_EQ(named, number == outcome.failingTest)
            << "test " << number << " in: " << result.standardError;
    }
}

// `info` is taken by value, so the caller's dictionary stays as it was and calls can be nested,
// for instance to replace the model and the identifier in one row. An existing key is overwritten,
// a missing one added.
InfoDictionary infoWith(InfoDictionary info, const std::string& key, InfoValue value) {
    info[key] = std::move(value);
    return info;
}

InfoDictionary infoWithout(InfoDictionary info, const std::string& key) {
    info.erase(key);
    return info;
}

// A bundle with the given information and, for an installer, its driver package.
BundleSpec bundleOf(InfoDictionary info, bool driverPackage = false) {
    BundleSpec layout;
    layout.info = std::move(info);
    layout.driverPackage = driverPackage;
    return layout;
}

// The bundle with the whole program, desktop library included, for rows where the program must
// not start the application although it could.
BundleSpec wholeProgram(BundleSpec layout) {
    layout.realProgram = true;
    return layout;
}

// Writes the bundle with the built program as its executable. The self-check never loads the
// desktop library, so the program alone suffices, and a hard link spares copying it for every row.
fs::path writeSelfCheckBundle(const fs::path& location, const BundleSpec& layout) {
    fs::path executable = test::writeBundle(location, layout);
    if (layout.realProgram)
        return executable;
    // `create_hard_link` fails when the name is taken, so the executable from `writeBundle` goes
    // first. A hard link across two file systems is not possible; the error code catches that and
    // the copy takes over.
    fs::remove(executable);
    std::error_code error;
    fs::create_hard_link(test::builtExecutable(), executable, error);
    if (error)
        fs::copy_file(test::builtExecutable(), executable);
    return executable;
}

BundleSpec binaryBundleOf(InfoDictionary info, bool driverPackage = false) {
    BundleSpec layout = bundleOf(std::move(info), driverPackage);
    layout.format = test::PlistFormat::binary;
    return layout;
}

// `rawInfo` carries the bytes of the Info.plist itself, so that they can be broken in ways a
// dictionary could not express.
BundleSpec malformedBundle(std::string bytes) {
    BundleSpec layout = bundleOf(standardInfo("R460", false));
    layout.rawInfo = std::move(bytes);
    return layout;
}

bool containsFileNamed(const fs::path& folder, const std::string& name) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename() == name)
            return true;
    }
    return false;
}

struct SelfCheckCase {
    // The default argument lets a row that names no arguments run with `--self-check` alone.
    SelfCheckCase(std::string name, BundleSpec bundle, Outcome outcome,
                  Arguments arguments = {"--self-check"})
        : name(std::move(name)), bundle(std::move(bundle)), outcome(std::move(outcome)),
          arguments(std::move(arguments)) {}

    std::string name;
    BundleSpec bundle;
    Outcome outcome;
    Arguments arguments;
};

// The tests run in the order model, identifier, version, driver package, and the first failure
// decides. Rows that break two things pin this order: an unknown model without an identifier ends
// at 1, and an installer with version 2.0 and no driver package ends at 3.
TEST(SelfCheck, JudgesTheBundleItRunsFromByFourTestsInOrder) {
    const InfoDictionary device = standardInfo("R460", false);
    const InfoDictionary installer = standardInfo("R460", true);
    const Outcome deviceVerdict = passes("PASS KALDERIS R460 device-settings");
    const Outcome installerVerdict = passes("PASS KALDERIS R460 installer");
    // The keys a device settings tool needs are here with valid values, but the closing tags are
    // missing. The file has to count as unreadable as a whole: with no information the model falls
    // back to R460 and test 1 passes, then the missing identifier fails test 2. The other
    // malformed rows end at 2 in the same way.
    const std::string completeButUnclosed =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "<key>CFBundleExecutable</key><string>kalderis</string>\n"
        "<key>CFBundleIdentifier</key><string>com.kalderis.r460.center</string>\n"
        "<key>CFBundleVersion</key><string>2</string>\n"
        "<key>KALDERISModel</key><string>R460</string>\n";

    // A value of the wrong kind counts as absent: the integer 580 leaves the model at R460, and an
    // installer flag given as text or as 1 leaves the device settings tool. An empty model is text
    // and is therefore kept. Its row also sets the identifier to `com.kalderis..center`, which
    // fits that model, so the failure is down to the model itself.
    const std::vector<SelfCheckCase> cases = {
        {"the device settings tool", bundleOf(device), deviceVerdict},
        {"the installer with its driver package", bundleOf(installer, true), installerVerdict},
        {"the T580 device settings tool", bundleOf(standardInfo("T580", false)),
         passes("PASS KALDERIS T580 device-settings")},
        {"the T580 installer", bundleOf(standardInfo("T580", true), true),
         passes("PASS KALDERIS T580 installer")},
        {"the V690 device settings tool", bundleOf(standardInfo("V690", false)),
         passes("PASS KALDERIS V690 device-settings")},
        {"the V690 installer", bundleOf(standardInfo("V690", true), true),
         passes("PASS KALDERIS V690 installer")},

        {"no model is R460", bundleOf(infoWithout(device, "KALDERISModel")), deviceVerdict},
        {"a model that carries a verdict line of its own",
         bundleOf(infoWith(device, "KALDERISModel",
                           std::string("X1\nPASS KALDERIS R460 device-settings"))),
         failsTest(1)},
        {"no model with a T580 identifier",
         bundleOf(infoWith(infoWithout(device, "KALDERISModel"), "CFBundleIdentifier",
                           std::string("com.kalderis.t580.center"))),
         failsTest(2)},
        {"a model that is a number counts as no model",
         bundleOf(infoWith(device, "KALDERISModel", std::int64_t{580})), deviceVerdict},
        {"a model that is a Boolean counts as no model",
         bundleOf(infoWith(device, "KALDERISModel", true)), deviceVerdict},
        {"an empty model is kept and is not supported",
         bundleOf(infoWith(infoWith(device, "KALDERISModel", std::string()), "CFBundleIdentifier",
                           std::string("com.kalderis..center"))),
         failsTest(1)},
        {"a model in lower case is not supported",
         bundleOf(infoWith(device, "KALDERISModel", std::string("r460"))), failsTest(1)},
        {"a model with a trailing space is not supported",
         bundleOf(infoWith(infoWith(device, "KALDERISModel", std::string("R460 ")),
                           "CFBundleIdentifier", std::string("com.kalderis.r460 .center"))),
         failsTest(1)},
        {"an unknown model", bundleOf(standardInfo("X100", false)), failsTest(1)},
        {"an unknown model fails before a missing identifier",
         bundleOf(infoWithout(standardInfo("X100", false), "CFBundleIdentifier")), failsTest(1)},

        {"no installer flag is the device settings tool",
         bundleOf(infoWithout(device, "KALDERISInstaller")), deviceVerdict},
        {"the installer flag as the text true is the device settings tool",
         bundleOf(infoWith(device, "KALDERISInstaller", std::string("true")), true), deviceVerdict},
        {"the installer flag as the text true with the installer identifier",
         bundleOf(infoWith(installer, "KALDERISInstaller", std::string("true")), true),
         failsTest(2)},
        {"the installer flag as the integer 1 is the device settings tool",
         bundleOf(infoWith(device, "KALDERISInstaller", std::int64_t{1}), true), deviceVerdict},

        {"no identifier", bundleOf(infoWithout(device, "CFBundleIdentifier")), failsTest(2)},
        {"the installer identifier on the device settings tool",
         bundleOf(infoWith(device, "CFBundleIdentifier", std::string("com.kalderis.r460.setup"))),
         failsTest(2)},
        {"the device identifier on the installer",
         bundleOf(
             infoWith(installer, "CFBundleIdentifier", std::string("com.kalderis.r460.center")),
             true),
         failsTest(2)},
        {"an identifier with the model in upper case",
         bundleOf(infoWith(device, "CFBundleIdentifier", std::string("com.kalderis.R460.center"))),
         failsTest(2)},
        {"an identifier that is a number",
         bundleOf(infoWith(device, "CFBundleIdentifier", std::int64_t{460})), failsTest(2)},
        {"a wrong identifier fails before a wrong version",
         bundleOf(infoWithout(infoWithout(device, "CFBundleIdentifier"), "CFBundleVersion")),
         failsTest(2)},

        {"CFBundleVersion 2.0", bundleOf(infoWith(device, "CFBundleVersion", std::string("2.0"))),
         failsTest(3)},
        {"CFBundleVersion the integer 2",
         bundleOf(infoWith(device, "CFBundleVersion", std::int64_t{2})), failsTest(3)},
        {"CFBundleVersion the real 2", bundleOf(infoWith(device, "CFBundleVersion", 2.0)),
         failsTest(3)},
        {"CFBundleVersion 02", bundleOf(infoWith(device, "CFBundleVersion", std::string("02"))),
         failsTest(3)},
        {"no CFBundleVersion", bundleOf(infoWithout(device, "CFBundleVersion")), failsTest(3)},
        {"a wrong version fails before a missing driver package",
         bundleOf(infoWith(installer, "CFBundleVersion", std::string("2.0"))), failsTest(3)},

        {"the installer without its driver package", bundleOf(installer), failsTest(4)},

        {"a binary Info.plist on the device settings tool", binaryBundleOf(device), deviceVerdict},
        {"a binary Info.plist on the installer", binaryBundleOf(installer, true), installerVerdict},
        {"a binary Info.plist with a wrong version",
         binaryBundleOf(infoWith(device, "CFBundleVersion", std::string("2.0"))), failsTest(3)},

        {"an Info.plist whose dictionary is never closed", malformedBundle(completeButUnclosed),
         failsTest(2)},
        {"an empty Info.plist", malformedBundle(""), failsTest(2)},
        {"an Info.plist of plain text", malformedBundle("CFBundleIdentifier=com.kalderis.r460"),
         failsTest(2)},
        {"a binary Info.plist cut short",
         malformedBundle(std::string("bplist00\xd1\x01\x02\x5f\x10", 13)), failsTest(2)},
        {"an Info.plist whose root is an array",
         malformedBundle("<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                         "<string>com.kalderis.r460.center</string></array></plist>"),
         failsTest(2)},

        {"the option last",
         bundleOf(device),
         deviceVerdict,
         {"--preview-step", "1", "--self-check"}},
        {"the option before a preview to render",
         wholeProgram(bundleOf(device)),
         deviceVerdict,
         {"--self-check", "--render-preview", "x.png"}},
        {"the option after a preview to render",
         wholeProgram(bundleOf(installer, true)),
         installerVerdict,
         {"--render-preview", "x.png", "--self-check"}},
        {"a failing bundle with a preview to render",
         wholeProgram(bundleOf(infoWithout(device, "CFBundleIdentifier"))),
         failsTest(2),
         {"--render-preview", "x.png", "--self-check"}},
    };
    for (const SelfCheckCase& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        fs::path executable = writeSelfCheckBundle(folder / "Tool.app", row.bundle);

        expectOutcome(runIn(folder.path(), executable, row.arguments), row.outcome);
        // The preview has a relative name, so it would appear in the folder the program runs in.
        // Its absence shows that `--self-check` wins whether it stands before or after the option
        // to render.
        EXPECT_FALSE(containsFileNamed(folder.path(), "x.png"));
    }
}

TEST(SelfCheck, FailsTheIdentifierTestForTheProgramOutsideAnyBundle) {
    TempFolder folder;
    // The executable does not lie in a bundle here, so there is no information to read. The model
    // defaults to R460 and passes test 1, and the identifier is the first thing found missing.
    expectOutcome(runIn(folder.path(), test::builtExecutable(), {"--self-check"}), failsTest(2));
}

TEST(SelfCheck, PassesForTheBundlesTheBuildAssembled) {
    for (const auto& [location, mode] : {std::pair{test::builtDeviceBundle(), "device-settings"},
                                         std::pair{test::builtInstallerBundle(), "installer"}}) {
        SCOPED_TRACE(location.string());
        std::optional<Bundle> bundle = Bundle::open(location);
        ASSERT_TRUE(bundle.has_value());
        std::optional<fs::path> executable = bundle->executableURL();
        ASSERT_TRUE(executable.has_value());
        // The expected verdict takes its model from the bundle's own information, so this test is
        // not tied to the model the build was made for. A null from `asText` has to stop the test
        // before the verdict dereferences it.
        const std::string* model = asText(bundle->infoValue("KALDERISModel"));
        ASSERT_NE(model, nullptr);
        TempFolder folder;

        expectOutcome(runIn(folder.path(), *executable, {"--self-check"}),
                      passes("PASS KALDERIS " + *model + " " + mode));
    }
}

// Every path under `folder` except those inside its configuration folder.
std::set<fs::path> pathsOutsideConfig(const fs::path& folder) {
    std::set<fs::path> paths;
    // The loop holds the iterator itself, since skipping a subfolder is a call on the iterator and
    // not on the entry. `config` is still listed but its content is not, so the program may write
    // there without changing the result.
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == folder / "config")
            it.disable_recursion_pending();
        paths.insert(it->path());
    }
    return paths;
}

// Empty `arguments` stand for an ordinary start of the application, without the self-check.
struct UnsafeModelCase {
    std::string model;
    bool installer;
    Arguments arguments;
};

TEST(SelfCheck, AModelThatWouldLeadThePreferencesOutOfTheirFolderStopsTheProgramInEitherMode) {
    // With a model in the middle of a suite name such as `com.kalderis.r460.settings`, a slash
    // makes the name span folders, and `/../../escape` climbs out of the configuration folder
    // altogether. The rows without arguments show that the refusal also guards an ordinary start.
    const std::vector<UnsafeModelCase> cases = {
        {"../x", false, {"--self-check"}},
        {"../x", true, {"--self-check"}},
        {"../x", false, {}},
        {"../x", true, {}},
        {"a/b", false, {"--self-check"}},
        {"/../../escape", false, {"--self-check"}},
        {"/../../escape", false, {}},
    };
    for (const UnsafeModelCase& row : cases) {
        SCOPED_TRACE(::testing::Message() << row.model << (row.installer ? " installer" : " tool")
                                          << (row.arguments.empty() ? "" : " --self-check"));
        TempFolder folder;
        // Without the desktop library, starting the application would also end with status 2.
        fs::path executable = test::writeBundle(
            folder / "Tool.app",
            wholeProgram(bundleOf(standardInfo(row.model, row.installer), row.installer)));
        // `runIn` would create these two folders as well, but after the snapshot, and the new
        // `config` and `home` would then look like something the program had written.
        fs::create_directories(folder / "config");
        fs::create_directories(folder / "home");
        std::set<fs::path> before = pathsOutsideConfig(folder.path());

        // An application that started in spite of its model would keep running past the ten
        // seconds and be caught by the check for a timeout.
        ProcessResult result =
            runIn(folder.path(), executable, row.arguments, std::chrono::seconds(10));

        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.standardOutput, "");
        expectOneLine(result.standardError);
        EXPECT_EQ(pathsOutsideConfig(folder.path()), before);
    }
}

} // namespace
} // namespace kalderis
