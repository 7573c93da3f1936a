/*
 * Drives the delegate through its methods and through buttons found by title, and checks what
 * reached the fake desktop: alerts, opened addresses, recycled bundles and terminations. A test
 * scripts the desktop's answers first, then acts, then reads these records together with the
 * delegate's fields and the texts on screen. Where a test writes page or tab itself, it calls
 * render() before it looks for a button of that screen.
 */
#include "install/installed_copy.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kalderis::test {
namespace {

namespace fs = std::filesystem;

TEST(Navigation, NextAndPreviousStayWithinTheFirstThreeSteps) {
    AppFixture app(true);
    AppDelegate& delegate = app.launch();
    // Each row starts where the one before ended: 0, 1, 2, 2, 1, 0. The first row shows that
    // previous stops at 0, the fourth that next stops at 2, so the installing step is not reached
    // by next.
    const std::vector<std::pair<void (AppDelegate::*)(), std::int64_t>> moves = {
        {&AppDelegate::previous, 0}, {&AppDelegate::next, 1},     {&AppDelegate::next, 2},
        {&AppDelegate::next, 2},     {&AppDelegate::previous, 1}, {&AppDelegate::previous, 0},
    };
    for (auto [move, expected] : moves) {
        (delegate.*move)();
        EXPECT_EQ(delegate.page, expected);
        // The current step is known by its red text. Three names are enough for the index, since
        // expected never passes 2.
        EXPECT_EQ(app.labelWithText(QStringList{"欢迎", "连接方式", "安装确认"}[int(expected)])
                      ->palette()
                      .color(QPalette::WindowText),
                  palette::red());
    }
}

TEST(Navigation, ChoosingAConnectionOrATabEmptiesTheStatusLine) {
    AppFixture app(false);
    AppDelegate& delegate = app.launch();
    // The message is put in by hand so that the selection has something to clear; the first call
    // empties it, hence the second assignment below.
    delegate.message = "连接偏好已保存。";
    delegate.selectConnection(0);
    EXPECT_EQ(delegate.connection, 0);
    EXPECT_TRUE(delegate.message.empty());

    delegate.message = "连接偏好已保存。";
    delegate.selectTab(1);
    EXPECT_EQ(delegate.tab, 1);
    EXPECT_TRUE(delegate.message.empty());
}

TEST(Save, StoresTheConnectionAsAnIntegerAndSaysSo) {
    AppFixture app(false);
    AppDelegate& delegate = app.launch();
    delegate.selectTab(1);
    app.radioTitled("网络连接")->click();
    app.buttonTitled("保存设置")->click();

    auto stored = app.preferences->objectForKey("connectionChoice");
    ASSERT_TRUE(stored);
    // The choice must come back as an integer: a stored text "1" would not satisfy the delegate's
    // reader, and the comparison covers the type as well as the number.
    EXPECT_EQ(*stored, InfoValue(std::int64_t{1}));
    EXPECT_NE(app.labelWithText("连接偏好已保存。"), nullptr);
}

TEST(Save, AFailedWriteIsReportedAndNotClaimedAsSaved) {
    AppFixture app(false);
    // The preferences folder is a file: nothing can be written below it.
    writeFile(app.folder / "config", "not a folder");
    AppDelegate& delegate = app.launch();
    delegate.selectTab(1);
    app.buttonTitled("保存设置")->click();

    EXPECT_EQ(delegate.message, "无法保存连接偏好。");
    EXPECT_NE(app.labelWithText("无法保存连接偏好。"), nullptr);
    EXPECT_EQ(app.labelWithText("连接偏好已保存。"), nullptr);
}

TEST(About, ShowsTheProductAndVersionAndChangesNothing) {
    AppFixture app(true);
    AppDelegate& delegate = app.launch();
    QStringList before = app.texts();
    delegate.about();
    ASSERT_EQ(app.desktop.alerts.size(), 1u);
    EXPECT_EQ(app.desktop.alerts[0].messageText, "KALDERIS R460");
    EXPECT_EQ(app.desktop.alerts[0].informativeText, "设备软件\n版本 1.0.0");
    EXPECT_TRUE(app.desktop.alerts[0].buttons.empty());
    // Comparing the texts before and after shows that the alert leaves the window's contents
    // alone.
    EXPECT_EQ(app.texts(), before);
}

TEST(Close, EndsTheApplicationFromEveryCancelAndFinishButton) {
    for (std::int64_t page : {0, 1, 2, 4}) {
        SCOPED_TRACE(page);
        AppFixture app(true);
        AppDelegate& delegate = app.launch();
        // Each page has a fresh app, so exactly one termination is expected. Pages 0 to 2 end by
        // 取消 and page 4 by 完成.
        delegate.page = page;
        delegate.render();
        app.buttonTitled(page == 4 ? "完成" : "取消")->click();
        EXPECT_EQ(app.desktop.terminations, std::vector<int>{0});
    }
}

TEST(OpenInstalled, OpensTheInstalledToolAndEndsOnlyWhenThatSucceeded) {
    for (bool opened : {true, false}) {
        SCOPED_TRACE(opened);
        AppFixture app(true);
        AppDelegate& delegate = app.launch();
        app.desktop.openAnswer = opened;
        delegate.page = 4;
        delegate.render();
        app.buttonTitled("打开设备设置")->click();
        ASSERT_EQ(app.desktop.openedURLs.size(), 1u);
        EXPECT_EQ(app.desktop.openedURLs[0], (app.applications / "KALDERIS R460.app").string());
        // A refused opening must leave the installer running on its last page, so the user can try
        // again.
        EXPECT_EQ(app.desktop.terminations.size(), opened ? 1u : 0u);
        EXPECT_EQ(delegate.page, 4);
    }
}

TEST(OpenSettings, OpensThePrinterSettingsOrExplainsHowToGetThere) {
    AppFixture app(false);
    AppDelegate& delegate = app.launch();
    app.buttonTitled("打开系统打印设置")->click();
    EXPECT_EQ(app.desktop.openedURLs, std::vector<std::string>{printerSettingsLink});
    EXPECT_TRUE(app.desktop.alerts.empty());

    // The first click was accepted and raised no alert, so the single alert counted below comes
    // from this refusal.
    app.desktop.openAnswer = false;
    app.buttonTitled("打开系统打印设置")->click();
    ASSERT_EQ(app.desktop.alerts.size(), 1u);
    EXPECT_EQ(app.desktop.alerts[0].messageText, "打开打印设置");
    EXPECT_EQ(app.desktop.alerts[0].informativeText, "请打开系统设置，选择“打印机与扫描仪”。");
    EXPECT_TRUE(app.desktop.alerts[0].buttons.empty());
    EXPECT_TRUE(app.desktop.terminations.empty());
    EXPECT_EQ(delegate.tab, 0);
}

TEST(Uninstall, AsksFirstWithCancelBeforeUninstall) {
    AppFixture app(false);
    AppDelegate& delegate = app.launch();
    delegate.tab = 2;
    delegate.render();
    // Responses follow the order of the button titles: the first is 取消, the second 卸载. This answer
    // therefore declines, and nothing may be recycled.
    app.desktop.alertResponses = {firstButtonResponse};
    app.buttonTitled("卸载…")->click();

    ASSERT_EQ(app.desktop.alerts.size(), 1u);
    EXPECT_EQ(app.desktop.alerts[0].messageText, "卸载 KALDERIS R460？");
    EXPECT_EQ(app.desktop.alerts[0].informativeText, "设备软件将被移到废纸篓。");
    EXPECT_EQ(app.desktop.alerts[0].buttons, (std::vector<std::string>{"取消", "卸载"}));
    EXPECT_TRUE(app.desktop.recycled.empty());
}

TEST(Uninstall, MovesTheRunningBundleItselfAndEndsWhenTheMoveSucceeded) {
    AppFixture app(false);
    AppDelegate& delegate = app.launch();
    app.desktop.alertResponses = {secondButtonResponse};
    delegate.uninstall();

    // The running copy lies outside the applications folder: that copy is the one removed.
    EXPECT_EQ(app.desktop.recycled, std::vector<fs::path>{app.bundle});
    // The fake keeps the completion for the test to call, which splits the removal in stages:
    // moved, reported without an error (nullopt), and ended once the main thread's work runs.
    ASSERT_TRUE(app.desktop.recycleCompletion);
    app.desktop.recycleCompletion(std::nullopt);
    EXPECT_TRUE(app.desktop.terminations.empty()) << "ends only on the main thread";
    app.desktop.runMainThreadWork();
    EXPECT_EQ(app.desktop.terminations, std::vector<int>{0});
}

TEST(Uninstall, AFailedMoveShowsTheErrorAndKeepsTheToolRunning) {
    AppFixture app(false);
    AppDelegate& delegate = app.launch();
    app.desktop.alertResponses = {secondButtonResponse};
    delegate.uninstall();
    // A text in the completion stands for failure and has to reach the error alert unchanged.
    app.desktop.recycleCompletion(std::string("no Trash on this volume"));
    app.desktop.runMainThreadWork();
    EXPECT_EQ(app.desktop.errorAlerts, std::vector<std::string>{"no Trash on this volume"});
    EXPECT_TRUE(app.desktop.terminations.empty());
    EXPECT_TRUE(fs::exists(app.bundle));
}

TEST(Uninstall, RemovesNothingFromABundleThatIsNotThisModelsTool) {
    struct Row {
        const char* name;
        bool installer;
        // nullopt takes the key out of the bundle's info, which is a different case from a wrong
        // value.
        std::optional<std::string> identifier;
    };
    const Row rows[] = {
        {"installer personality", true, "com.kalderis.r460.setup"},
        {"another identifier", false, "com.kalderis.t580.center"},
        {"no identifier", false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppFixture app(row.installer);
        InfoDictionary info = standardInfo("R460", row.installer);
        if (row.identifier)
            info["CFBundleIdentifier"] = *row.identifier;
        else
            info.erase("CFBundleIdentifier");
        BundleSpec spec;
        spec.info = info;
        // The bundle is written before launch, so the delegate starts from the changed identifier.
        writeBundle(app.bundle, spec);
        AppDelegate& delegate = app.launch();
        // The user agrees here, so it is the identity of the bundle, not the answer, that keeps it
        // from being recycled.
        app.desktop.alertResponses = {secondButtonResponse};
        delegate.uninstall();
        EXPECT_EQ(app.desktop.alerts.size(), 1u) << "the confirmation still comes first";
        EXPECT_TRUE(app.desktop.recycled.empty());
        EXPECT_TRUE(app.desktop.terminations.empty());
    }
}

} // namespace
} // namespace kalderis::test
