// A tiling compositor gives an ordinary window a tile, stretched over the output. The package
// installer's window is a dialog of a fixed size, which sway floats at that size instead.
#include "support/bundle_fixture.h"
#include "support/temp_folder.h"
#include "wayland/sway_session.h"

#include <gtest/gtest.h>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Views;

TEST(PackageInstallerUnderSway, TheDialogFloatsAtItsOwnSize) {
    if (!fs::exists(test::kSway))
        GTEST_SKIP() << test::kSway << " is missing (Debian package sway)";
    test::TempFolder top;
    // The user "nobody" reads the copy of the installer: the build may lie where it cannot.
    fs::permissions(top.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const fs::path installer = top / "KALDERIS R460 Installer.app";
    fs::copy(test::builtInstallerBundle(), installer, fs::copy_options::recursive);
    fs::create_directories(top / "Applications");
    fs::create_directories(top / "session");
    test::SwaySession sway(top / "session", "output HEADLESS-1 resolution 1280x800\n");
    ASSERT_TRUE(sway.running()) << sway.why();

    const std::unique_ptr<test::Program> dialog =
        sway.start(installer / "Contents/MacOS/kalderis-package-installer",
                   {"--target", (top / "Applications").string(),
                    (installer / "Contents/Resources/Driver.pkg").string()});
    const std::optional<Views> shown =
        sway.waitFor([&](const Views& views) { return test::viewOf(views, dialog->pid()); }, 60s);

    ASSERT_TRUE(shown) << "the package installer shows no window";
    const test::SwayView& view = *test::viewOf(*shown, dialog->pid());
    EXPECT_TRUE(view.floating) << "sway gave the dialog a tile";
    // Its own width, at least the dialog's 460, and far from the output's 1280 × 800.
    EXPECT_GE(view.width, 460);
    EXPECT_LT(view.width, 1280 / 2);
    EXPECT_LT(view.height, 800 / 2);
    EXPECT_TRUE(view.focused);
}

} // namespace
} // namespace kalderis
