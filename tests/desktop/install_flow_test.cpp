#include "support/app_fixture.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

namespace kalderis::test {
namespace {

namespace fs = std::filesystem;

// An installer on its confirmation step with the USB connection chosen.
struct ConfirmStep : AppFixture {
    ConfirmStep() : AppFixture(true, {"--preview-step", "2"}) {
        launch();
        delegate().selectConnection(Connection::usb);
    }
    fs::path package() const { return bundle / "Contents" / "Resources" / "Driver.pkg"; }
    std::optional<InfoValue> storedChoice() {
        return preferences->objectForKey("connectionChoice");
    }
    // The choice is stored off the main thread: whether `value` arrives in the store.
    bool storesChoice(const InfoValue& value) {
        return waitFor([&] { return storedChoice() == value; });
    }
};

TEST(InstallFlow, AnInstalledCurrentCopyGoesStraightToTheFinishedStep) {
    ConfirmStep app;
    installCurrentCopy(app.applications);
    app.buttonTitled("安装")->click();

    AppDelegate& delegate = app.delegate();
    EXPECT_EQ(delegate.state().page, Step{4});
    EXPECT_TRUE(delegate.state().alreadyInstalled);
    EXPECT_FALSE(delegate.state().startedWithoutCurrentInstall);
    EXPECT_TRUE(app.desktop.openedURLs.empty());
    EXPECT_TRUE(app.desktop.timers.empty());
    EXPECT_TRUE(app.storesChoice(InfoValue(std::int64_t{0})));
    EXPECT_NE(app.labelWithText("当前版本已安装"), nullptr);
}

TEST(InstallFlow, WaitsForTheCopyAndFinishesAtTheTickThatSeesIt) {
    ConfirmStep app;
    AppDelegate& delegate = app.delegate();
    app.buttonTitled("安装")->click();

    EXPECT_EQ(delegate.state().page, Step{3});
    EXPECT_EQ(app.desktop.openedURLs, std::vector<std::string>{app.package().string()});
    ASSERT_EQ(app.desktop.timers.size(), 1u);
    EXPECT_EQ(app.desktop.timers[0]->seconds, 1.0);
    EXPECT_NE(app.labelWithText("等待系统安装程序完成文件安装…"), nullptr);

    app.desktop.tickTimers();
    EXPECT_EQ(delegate.state().page, Step{3});
    EXPECT_FALSE(app.storedChoice()) << "stored only once the copy is there";

    installCurrentCopy(app.applications);
    app.desktop.tickTimers();
    EXPECT_EQ(delegate.state().page, Step{4});
    EXPECT_FALSE(app.desktop.timers[0]->valid);
    EXPECT_TRUE(app.storesChoice(InfoValue(std::int64_t{0})));
    EXPECT_NE(app.labelWithText("安装完成"), nullptr);
    EXPECT_NE(app.labelWithText("KALDERIS R460 设备软件已安装。"), nullptr);
    EXPECT_NE(app.labelWithText("连接选择：USB 连接\n可从“应用程序”打开设备设置工具。"), nullptr);
}

TEST(InstallFlow, TheInstallingStepIsShownBeforeThePackageIsOpened) {
    ConfirmStep app;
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

TEST(InstallFlow, AnOlderCopyKeepsTheInstallerWaiting) {
    ConfirmStep app;
    fs::path copy = installCurrentCopy(app.applications);
    InfoDictionary older = standardInfo("R460", false);
    older["CFBundleVersion"] = std::string("1");
    BundleSpec spec;
    spec.info = older;
    writeBundle(copy, spec);

    app.buttonTitled("安装")->click();
    EXPECT_EQ(app.delegate().state().page, Step{3});
    EXPECT_EQ(app.desktop.openedURLs.size(), 1u);
    app.desktop.tickTimers();
    app.desktop.tickTimers();
    EXPECT_EQ(app.delegate().state().page, Step{3});
}

TEST(InstallFlow, AMissingPackageShowsTheErrorAndACopyInstalledOtherwiseStillEndsTheWait) {
    ConfirmStep app;
    fs::remove(app.package());
    app.buttonTitled("安装")->click();

    EXPECT_EQ(app.delegate().state().page, Step{3});
    EXPECT_TRUE(app.desktop.openedURLs.empty());
    EXPECT_NE(app.labelWithText("无法打开安装文件，请重新打开此安装包。"), nullptr);
    EXPECT_EQ(app.labelWithText("等待系统安装程序完成文件安装…"), nullptr);
    ASSERT_EQ(app.desktop.timers.size(), 1u);

    installCurrentCopy(app.applications);
    app.desktop.tickTimers();
    EXPECT_EQ(app.delegate().state().page, Step{4});
}

TEST(InstallFlow, OpeningAgainNeitherRestartsTheWatchNorClearsAnEarlierError) {
    ConfirmStep app;
    app.desktop.openAnswer = false;
    app.buttonTitled("安装")->click();
    EXPECT_NE(app.labelWithText("无法打开安装文件，请重新打开此安装包。"), nullptr);

    app.desktop.openAnswer = true;
    app.buttonTitled("打开系统安装程序")->click();
    app.buttonTitled("打开系统安装程序")->click();
    EXPECT_EQ(app.desktop.openedURLs.size(), 3u);
    EXPECT_EQ(app.desktop.timers.size(), 1u);
    EXPECT_TRUE(app.desktop.timers[0]->valid);
    EXPECT_NE(app.labelWithText("无法打开安装文件，请重新打开此安装包。"), nullptr);
}

TEST(InstallFlow, ATickAfterTheDelegateIsGoneDoesNothing) {
    ConfirmStep app;
    app.buttonTitled("安装")->click();
    ASSERT_EQ(app.desktop.timers.size(), 1u);
    std::function<void()> tick = app.desktop.timers[0]->tick;
    app.destroyDelegate();

    // A live delegate would now store the choice; the tick holds it only weakly.
    installCurrentCopy(app.applications);
    tick();
    EXPECT_FALSE(app.storedChoice());
}

TEST(InstallFlow, ClosingWhileWaitingLeavesThePreferenceUnchanged) {
    ConfirmStep app;
    app.buttonTitled("安装")->click();
    app.delegate().close();
    EXPECT_EQ(app.desktop.terminations, std::vector<int>{0});
    EXPECT_FALSE(app.storedChoice());
}

} // namespace
} // namespace kalderis::test
