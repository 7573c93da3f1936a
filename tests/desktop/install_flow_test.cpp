// The install flow's logic is update()'s table (tests/core/update_test.cpp), each effect the
// runner's (effect_runner_test.cpp), and the whole installation through the real package installer
// is end_to_end_test.cpp. What is left is the loop's order: the new step is on the screen before
// the effects that it asked for run.
#include "support/app_fixture.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

namespace kalderis::test {
namespace {

TEST(InstallFlow, TheInstallingStepIsShownBeforeThePackageIsOpened) {
    AppFixture app(true, {"--preview-step", "2"});
    app.launch();
    std::optional<Step> pageWhenOpened;
    bool waitingLineShown = false;
    app.desktop.onOpenURL = [&] {
        pageWhenOpened = app.delegate().state().page;
        waitingLineShown = app.labelWithText("等待系统安装程序完成文件安装…") != nullptr;
    };
    app.buttonTitled("安装")->click();
    EXPECT_EQ(pageWhenOpened, Step::installing);
    EXPECT_TRUE(waitingLineShown);
}

} // namespace
} // namespace kalderis::test
