// The window's title as the window system shows it, in the title bar and the window switcher:
// exactly its own, with nothing of the application's name added.
#include "support/bundle_fixture.h"
#include "support/run_process.h"
#include "support/screen_reader.h"

#include <gtest/gtest.h>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Personality {
    std::string name;
    fs::path (*bundle)();
    std::string windowClass;
    std::string title;
    // The locale of the session: Chinese where it names no language the texts are written in.
    std::string locale = "C.UTF-8";
};

const Personality personalities[] = {
    {"Installer", test::builtInstallerBundle, "com.kalderis.r460.setup", "KALDERIS R460 安装程序"},
    {"DeviceTool", test::builtDeviceBundle, "com.kalderis.r460.center", "KALDERIS R460 设备设置"},
    {"InstallerInEnglish", test::builtInstallerBundle, "com.kalderis.r460.setup",
     "KALDERIS R460 Installer", "en_US.UTF-8"},
    {"DeviceToolInEnglish", test::builtDeviceBundle, "com.kalderis.r460.center",
     "KALDERIS R460 Device Settings", "en_GB.UTF-8"},
};

void PrintTo(const Personality& personality, std::ostream* out) {
    *out << personality.name;
}

class WindowTitle : public test::XServerTest, public ::testing::WithParamInterface<Personality> {};

TEST_P(WindowTitle, IsExactlyItsOwn) {
    const Personality& personality = GetParam();
    if (!fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "/usr/bin/xdotool is missing (package xdotool)";
    std::map<std::string, std::string> environment = sessionEnvironment();
    environment["LANG"] = personality.locale;
    environment["LANGUAGE"] = "";
    environment["LC_ALL"] = "";
    environment["LC_MESSAGES"] = "";
    test::Program program(personality.bundle() / "Contents/MacOS/kalderis", {}, environment,
                          test::kErrorsShown);
    const test::ProcessResult shown =
        test::runProcess("/usr/bin/xdotool",
                         {"search", "--sync", "--onlyvisible", "--class",
                          "^" + personality.windowClass + "$", "getwindowname"},
                         sessionEnvironment(), temp.path(), 10s);
    EXPECT_EQ(shown.standardOutput, personality.title + "\n");
}

INSTANTIATE_TEST_SUITE_P(Personalities, WindowTitle, ::testing::ValuesIn(personalities),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace kalderis
