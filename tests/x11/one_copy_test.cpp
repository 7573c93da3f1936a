// A second start never opens a second window: the window already open comes forward and the new
// start ends with status 0. Each personality has a window class of its own; previews for build
// pipelines always run on their own.
#include "support/bundle_fixture.h"
#include "support/run_process.h"
#include "support/temp_folder.h"
#include "support/x_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using ::testing::HasSubstr;

class OneCopy : public test::XServerTest {
  protected:
    void SetUp() override {
        XServerTest::SetUp();
        fs::create_directories(temp / "Applications");
    }

    // Runs `script` with sh under the test's X server; its words are $1, $2, ...
    ProcessResult runScript(const std::string& script, const std::vector<std::string>& words) {
        std::vector<std::string> arguments = {"-c", script, "sh"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return test::runProcess("/bin/sh", arguments, sessionEnvironment(), temp.path(),
                                std::chrono::seconds(60));
    }
};

// Waits until a visible window of class $1 shows, for at most 20 s.
const std::string kWaitForWindow =
    "wait_for() { timeout 20 xdotool search --sync --onlyvisible --class \"^$1\\$\" "
    ">/dev/null; }\n"
    "count() { xdotool search --onlyvisible --class \"^$1\\$\" | wc -l; }\n";

TEST_F(OneCopy, ASecondStartBringsTheOpenWindowForwardAndEnds) {
    const std::string script = kWaitForWindow + R"sh(
"$1" & installer=$!
wait_for 'com\.kalderis\.r460\.setup'
"$1"; echo "second start: $?"
"$1" --preview-step 1 --render-preview "$3"; echo "preview: $?"
"$2" & tool=$!
wait_for 'com\.kalderis\.r460\.center'
"$2"; echo "second tool start: $?"
echo "installer windows: $(count 'com\.kalderis\.r460\.setup')"
echo "tool windows: $(count 'com\.kalderis\.r460\.center')"
kill $installer $tool
)sh";
    const ProcessResult run =
        runScript(script, {(test::builtInstallerBundle() / "Contents/MacOS/kalderis").string(),
                           (test::builtDeviceBundle() / "Contents/MacOS/kalderis").string(),
                           (temp / "preview.png").string()});

    ASSERT_FALSE(run.timedOut);
    EXPECT_THAT(run.standardOutput, HasSubstr("second start: 0\n"));
    EXPECT_THAT(run.standardOutput, HasSubstr("preview: 0\n"));
    EXPECT_THAT(run.standardOutput, HasSubstr("second tool start: 0\n"));
    EXPECT_THAT(run.standardOutput, HasSubstr("installer windows: 1\n"));
    EXPECT_THAT(run.standardOutput, HasSubstr("tool windows: 1\n"));
    EXPECT_TRUE(fs::exists(temp / "preview.png")) << "a preview runs beside an open window";
}

TEST_F(OneCopy, ThePackageInstallerOpensOneCentredWindowForAPackage) {
    const std::string script = kWaitForWindow + R"sh(
"$1" --target "$2" "$3" & first=$!
wait_for 'kalderis-package-installer'
"$1" --target "$2" "$3"; echo "second start: $?"
echo "windows: $(count 'kalderis-package-installer')"
eval "$(xdotool getwindowgeometry --shell "$(xdotool search --onlyvisible --class '^kalderis-package-installer$' | head -n 1)")"
echo "centre: $((X + WIDTH / 2)),$((Y + HEIGHT / 2))"
echo "screen: $(xdotool getdisplaygeometry | tr ' ' ',')"
kill $first
)sh";
    const ProcessResult run = runScript(
        script, {test::builtPackageInstaller().string(), (temp / "Applications").string(),
                 (test::builtInstallerBundle() / "Contents/Resources/Driver.pkg").string()});

    ASSERT_FALSE(run.timedOut);
    EXPECT_THAT(run.standardOutput, HasSubstr("second start: 0\n"));
    EXPECT_THAT(run.standardOutput, HasSubstr("windows: 1\n"));
    // The test's server is 1280 × 800; the window's centre is the screen's, give or take a pixel
    // of rounding.
    EXPECT_THAT(run.standardOutput, ::testing::ContainsRegex("centre: 6(39|40|41),(399|400|401)"));
}

} // namespace
} // namespace kalderis
