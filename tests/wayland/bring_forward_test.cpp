// On Wayland a program cannot raise its own window: a second start of the same copy hands the
// running copy an xdg-activation token, and the compositor decides. Under a headless sway, with
// the window's real app_id and size, the focus comes back to the first window when sway lets
// activated windows take it; under sway's default the window is only marked urgent, and the
// second start says so.
#include "support/bundle_fixture.h"
#include "support/temp_folder.h"
#include "wayland/sway_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Views;
using ::testing::HasSubstr;
using ::testing::Not;

struct ActivationCase {
    std::string name;
    // sway's configuration: what it does when a window asks to be activated.
    std::string config;
    bool focusComesBack;
};

class BringForward : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(test::kSway))
            GTEST_SKIP() << test::kSway << " is missing (Debian package sway)";
        // The user "nobody" reaches the test's folder, and reads the copies of the tool in it:
        // the build may lie where that user cannot enter.
        fs::permissions(top.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        for (const char* folder : {"Applications", "Downloads"}) {
            fs::create_directories(top / folder);
            fs::copy(test::builtDeviceBundle(), top / folder / "KALDERIS R460.app",
                     fs::copy_options::recursive);
        }
    }

    fs::path tool(const char* folder) const {
        return top / folder / "KALDERIS R460.app/Contents/MacOS/kalderis";
    }

    test::TempFolder top;
};

TEST_F(BringForward, ASecondStartAsksTheCompositorToBringTheOpenWindowForward) {
    const std::vector<ActivationCase> cases = {
        {"sway lets an activated window take the focus", "focus_on_window_activation focus\n",
         true},
        {"sway's default marks an activated window urgent", "", false},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const ActivationCase& row = cases[index];
        SCOPED_TRACE(row.name);
        const fs::path folder = top / ("session-" + std::to_string(index));
        fs::create_directories(folder);
        test::SwaySession sway(folder, row.config);
        ASSERT_TRUE(sway.running()) << sway.why();

        const std::unique_ptr<test::Program> first = sway.start(tool("Applications"));
        const std::optional<Views> shown = sway.waitFor(
            [&](const Views& views) { return test::viewOf(views, first->pid()); }, 60s);
        ASSERT_TRUE(shown) << "the first start shows no window";
        const test::SwayView& window = *test::viewOf(*shown, first->pid());
        EXPECT_EQ(window.appId, "com.kalderis.r460.center");
        // The 780 × 510 content, with the menu bar above it.
        EXPECT_EQ(window.width, 780);
        EXPECT_GT(window.height, 510);
        EXPECT_LT(window.height, 510 + 50);

        // A copy of the same tool in another folder is another application: it opens its own
        // window, which takes the focus.
        const std::unique_ptr<test::Program> other = sway.start(tool("Downloads"));
        ASSERT_TRUE(sway.waitFor(
            [&](const Views& views) {
                const test::SwayView* view = test::viewOf(views, other->pid());
                return view && view->focused;
            },
            60s))
            << "the copy in Downloads shows no window of its own, or it has no focus";

        const test::ProcessResult second = sway.run(tool("Applications"), 60s);
        EXPECT_FALSE(second.timedOut);
        EXPECT_EQ(second.exitStatus, 0) << second.standardError;

        if (row.focusComesBack) {
            EXPECT_TRUE(sway.waitFor(
                [&](const Views& views) {
                    const test::SwayView* view = test::viewOf(views, first->pid());
                    return view && view->focused;
                },
                30s))
                << "the focus did not come back to the first window";
            EXPECT_THAT(second.standardError, Not(HasSubstr("kalderis:")));
        } else {
            const std::optional<Views> marked = sway.waitFor(
                [&](const Views& views) {
                    const test::SwayView* view = test::viewOf(views, first->pid());
                    return view && view->urgent;
                },
                30s);
            ASSERT_TRUE(marked) << "the first window was never asked to be activated";
            EXPECT_FALSE(test::viewOf(*marked, first->pid())->focused);
            EXPECT_THAT(second.standardError,
                        HasSubstr("kalderis: the window system did not bring the open window "
                                  "forward\n"));
        }
        EXPECT_EQ(sway.views().size(), 2U) << "a second start opened a window";
    }
}

} // namespace
} // namespace kalderis
