// The application's actions on its state, with no window and no Qt: what each action changes,
// what it hands to the desktop and whether it asks for the window to be drawn again.
#include "support/core_fixture.h"
#include "support/files.h"

#include <gtest/gtest.h>

namespace kalderis::test {
namespace {

namespace fs = std::filesystem;

// The steps clamp at both ends: previous on the welcome step and next on the confirm step leave
// the page where it is. Installing and done are not reachable by next.
TEST(Navigation, NextAndPreviousStayWithinTheFirstThreeStepsAndRenderEachTime) {
    CoreFixture app(true);
    using Move = void (Application::*)();
    // One continuous walk, not independent cases: each row starts on the page the row above ended
    // on, so reordering rows changes what is expected.
    const std::vector<std::pair<Move, Step>> moves = {
        {&Application::previous, Step::welcome},    {&Application::next, Step::connection},
        {&Application::next, Step::confirm},        {&Application::next, Step::confirm},
        {&Application::previous, Step::connection}, {&Application::previous, Step::welcome},
    };
    int renders = 0;
    for (auto [move, expected] : moves) {
        (app.application().*move)();
        EXPECT_EQ(app.state().page, expected);
        // Exactly one render for each move, also for the two that stay on their page; the counter
        // ends at 6.
        EXPECT_EQ(app.renders, ++renders);
    }
}

TEST(Navigation, ChoosingAConnectionOrATabEmptiesTheStatusLine) {
    CoreFixture app(false);
    app.state().message = "连接偏好已保存。";
    app.application().perform(Action::selectConnection, 0);
    EXPECT_EQ(app.state().connection, 0);
    EXPECT_TRUE(app.state().message.empty());

    // Set again because the first action emptied it; without this line the last check would pass
    // even if selecting a tab left the message alone.
    app.state().message = "连接偏好已保存。";
    app.application().perform(Action::selectTab, 1);
    EXPECT_EQ(app.state().tab, 1);
    EXPECT_TRUE(app.state().message.empty());
    // One render for each action; writing to the state directly, as the test does, asks for none.
    EXPECT_EQ(app.renders, 2);
}

// Stored values outside 0 to 2 are not clamped to the nearest choice but replaced by the default
// 2: both 3 and -1 give 2, as does having nothing stored.
TEST(Restore, TakesTheStoredChoiceOnlyWhenItIsOneOfTheThree) {
    struct Row {
        const char* name;
        std::optional<std::int64_t> stored;
        std::int64_t expected;
    };
    const Row rows[] = {
        {"nothing stored", std::nullopt, 2},
        {"USB", 0, 0},
        {"network", 1, 1},
        {"out of range", 3, 2},
        {"negative", -1, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CoreFixture app(false);
        // Tests whether a value is present, not what it is, so the USB row really stores its 0.
        if (row.stored) {
            ASSERT_TRUE(app.preferences->setInteger(*row.stored, "connectionChoice"));
        }
        // Empty means that no preview step is asked for, so only the stored preference is at work
        // here.
        app.application().restore(std::nullopt);
        EXPECT_EQ(app.state().connection, row.expected);
    }
}

TEST(Restore, APreviewStepOutsideTheStepsLeavesTheFirst) {
    for (std::int64_t step : {-1, 0, 2, 4, 5}) {
        SCOPED_TRACE(step);
        CoreFixture app(true);
        app.application().restore(step);
        // The valid range is half open, so stepCount itself is already outside. The cast to Step
        // below is evaluated only for a valid number; -1, for example, expects welcome.
        const bool valid = step >= 0 && step < stepCount;
        EXPECT_EQ(app.state().page, valid ? Step{step} : Step::welcome);
    }
}

TEST(Save, StoresTheConnectionAsAnIntegerAndSaysSo) {
    CoreFixture app(false);
    app.application().perform(Action::selectTab, 1);
    app.application().perform(Action::selectConnection, 1);
    // Saving comes last because choosing a connection or a tab empties the status line, which
    // would wipe the message checked below.
    app.application().perform(Action::save);

    // The expected value holds a 64-bit integer, the type that restoring reads back.
    EXPECT_EQ(app.storedChoice(), InfoValue(std::int64_t{1}));
    EXPECT_EQ(app.state().message, "连接偏好已保存。");
    EXPECT_EQ(app.renders, 3);
}

TEST(Save, AFailedWriteIsReportedAndNotClaimedAsSaved) {
    CoreFixture app(false);
    // The preferences folder is a file: nothing can be written below it.
    writeFile(app.folder / "config", "not a folder");
    app.application().perform(Action::save);
    EXPECT_EQ(app.state().message, "无法保存连接偏好。");
    // A failure renders too, since otherwise the message would be in the state but not on the
    // window.
    EXPECT_EQ(app.renders, 1);
}

TEST(About, ShowsTheProductAndVersionAndChangesNothing) {
    CoreFixture app(true);
    // A copy, not a reference: a reference would compare the state with itself and the check below
    // could not fail.
    const AppState before = app.state();
    app.application().perform(Action::about);
    ASSERT_EQ(app.desktop.alerts.size(), 1u);
    EXPECT_EQ(app.desktop.alerts[0].messageText, "KALDERIS R460");
    EXPECT_EQ(app.desktop.alerts[0].informativeText, "设备软件\n版本 1.0.0");
    EXPECT_EQ(app.desktop.alerts[0].buttons, std::vector<std::string>{"好"});
    EXPECT_EQ(app.state(), before);
    EXPECT_EQ(app.renders, 0);
}

TEST(Close, EndsTheApplication) {
    CoreFixture app(true);
    app.application().perform(Action::close);
    EXPECT_EQ(app.desktop.terminations, std::vector<int>{0});
}

// The tool is asked for in both rounds; only the answer decides. On true the application ends
// once, on false it stays on the done step.
TEST(OpenInstalled, OpensTheInstalledToolAndEndsOnlyWhenThatSucceeded) {
    for (bool opened : {true, false}) {
        SCOPED_TRACE(opened);
        CoreFixture app(true);
        app.desktop.openAnswer = opened;
        app.state().page = Step::done;
        app.application().perform(Action::openInstalled);
        EXPECT_EQ(app.desktop.openedURLs,
                  std::vector<std::string>{(app.applications / "KALDERIS R460.app").string()});
        EXPECT_EQ(app.desktop.terminations.size(), opened ? 1u : 0u);
        EXPECT_EQ(app.state().page, Step::done);
    }
}

TEST(OpenSettings, OpensThePrinterSettingsOrExplainsHowToGetThere) {
    CoreFixture app(false);
    app.application().perform(Action::openSettings);
    EXPECT_EQ(app.desktop.openedURLs, std::vector<std::string>{printerSettingsLink});
    EXPECT_TRUE(app.desktop.alerts.empty());

    // From here the desktop answers that opening failed, which turns the same action into an alert
    // with instructions. Unlike opening the installed tool, neither outcome ends the application.
    app.desktop.openAnswer = false;
    app.application().perform(Action::openSettings);
    ASSERT_EQ(app.desktop.alerts.size(), 1u);
    EXPECT_EQ(app.desktop.alerts[0].messageText, "打开打印设置");
    EXPECT_EQ(app.desktop.alerts[0].informativeText, "请打开系统设置，选择“打印机与扫描仪”。");
    EXPECT_EQ(app.desktop.alerts[0].buttons, std::vector<std::string>{"好"});
    EXPECT_TRUE(app.desktop.terminations.empty());
    EXPECT_EQ(app.state().tab, 0);
}

TEST(Uninstall, AsksFirstWithCancelBeforeUninstall) {
    CoreFixture app(false);
    app.desktop.alertResponses = {firstButtonResponse};
    app.application().perform(Action::uninstall);

    ASSERT_EQ(app.desktop.alerts.size(), 1u);
    EXPECT_EQ(app.desktop.alerts[0].messageText, "卸载 KALDERIS R460？");
    EXPECT_EQ(app.desktop.alerts[0].informativeText, "设备软件将被移到废纸篓。");
    // The order carries meaning, because the answer comes back as a button position: the first is
    // 取消 and the second 卸载. Swapping the labels alone would make cancelling remove the tool.
    EXPECT_EQ(app.desktop.alerts[0].buttons, (std::vector<std::string>{"取消", "卸载"}));
    EXPECT_TRUE(app.desktop.recycled.empty());
}

TEST(Uninstall, MovesTheRunningBundleItselfAndEndsWhenTheMoveSucceeded) {
    CoreFixture app(false);
    app.desktop.alertResponses = {secondButtonResponse};
    app.application().perform(Action::uninstall);

    // The running copy lies outside the applications folder: that copy is the one removed.
    EXPECT_EQ(app.desktop.recycled, std::vector<fs::path>{app.bundle});
    // The move is asynchronous: the action hands over a completion and returns, and the test plays
    // the desktop by calling it.
    ASSERT_TRUE(app.desktop.recycleCompletion);
    // An empty error means the move succeeded. The completion only queues the ending, which
    // happens when the main thread's work runs.
    app.desktop.recycleCompletion(std::nullopt);
    EXPECT_TRUE(app.desktop.terminations.empty()) << "ends only on the main thread";
    app.desktop.runMainThreadWork();
    EXPECT_EQ(app.desktop.terminations, std::vector<int>{0});
}

// The system's detail goes on a second line only when there is one: with "Permission denied" the
// text has two lines, with an empty detail it ends after the first sentence.
TEST(Uninstall, AFailedMoveIsWordedForTheUserAndKeepsTheToolRunning) {
    using Reason = RecycleError::Reason;
    struct Row {
        RecycleError error;
        const char* alert;
    };
    const Row rows[] = {
        {{Reason::refused, "KALDERIS R460.app", "Permission denied"},
         "“KALDERIS R460.app”无法移到废纸篓。\nPermission denied"},
        {{Reason::refused, "KALDERIS R460.app", ""}, "“KALDERIS R460.app”无法移到废纸篓。"},
        {{Reason::tooSlow, "KALDERIS R460.app", ""},
         "“KALDERIS R460.app”无法移到废纸篓：移动没有在限定时间内完成。"},
        {{Reason::noTrashLibrary, "KALDERIS R460.app", ""},
         "“KALDERIS R460.app”无法移到废纸篓。\n找不到 GIO 库（libgio-2.0）。"},
        {{Reason::noHomeFolder, "KALDERIS R460.app", ""},
         "“KALDERIS R460.app”无法移到废纸篓。\n无法使用废纸篓：找不到用户的主文件夹。"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.alert);
        CoreFixture app(false);
        app.desktop.alertResponses = {secondButtonResponse};
        app.application().perform(Action::uninstall);
        app.desktop.recycleCompletion(row.error);
        app.desktop.runMainThreadWork();
        // The first alert is the confirmation, so the failure is the second, at index 1.
        ASSERT_EQ(app.desktop.alerts.size(), 2u);
        EXPECT_EQ(app.desktop.alerts[1].messageText, row.alert);
        EXPECT_TRUE(app.desktop.terminations.empty());
        EXPECT_TRUE(fs::exists(app.bundle));
    }
}

// The completion can outlive the application, so it must carry what it needs itself and reach only
// the desktop, which is still there. Anything it held by reference into the application would
// dangle here.
TEST(Uninstall, TheCompletionNeedsNothingOfTheApplication) {
    CoreFixture app(false);
    app.desktop.alertResponses = {secondButtonResponse};
    app.application().perform(Action::uninstall);
    // The user quit during the move: the application is gone before the completion arrives.
    app.destroyApplication();
    app.desktop.recycleCompletion(std::nullopt);
    app.desktop.runMainThreadWork();
    EXPECT_EQ(app.desktop.terminations, std::vector<int>{0});
}

TEST(Uninstall, RemovesNothingFromABundleThatIsNotThisModelsTool) {
    struct Row {
        const char* name;
        bool installer;
        std::optional<std::string> identifier;
    };
    const Row rows[] = {
        {"installer personality", true, "com.kalderis.r460.setup"},
        {"another identifier", false, "com.kalderis.t580.center"},
        {"no identifier", false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CoreFixture app(row.installer);
        // Starts from a complete, standard dictionary so that the identifier is the only thing a
        // row changes.
        InfoDictionary info = standardInfo("R460", row.installer);
        if (row.identifier)
            info["CFBundleIdentifier"] = *row.identifier;
        else
            info.erase("CFBundleIdentifier");
        BundleSpec spec;
        spec.info = info;
        writeBundle(app.bundle, spec);
        // Answers 卸载, so that nothing being moved is due to the bundle's identity and not to a
        // cancelled question.
        app.desktop.alertResponses = {secondButtonResponse};
        app.application().perform(Action::uninstall);
        EXPECT_EQ(app.desktop.alerts.size(), 1u) << "the confirmation still comes first";
        EXPECT_TRUE(app.desktop.recycled.empty());
        EXPECT_TRUE(app.desktop.terminations.empty());
    }
}

// With a copy already there, the whole flow finishes inside the one action, with no timer and
// nothing opened. Otherwise the action opens one URL and waits, and a later tick finishes it.
TEST(InstallFlow, AnInstalledCopyFinishesAtOnceAndANewOneAtTheTickThatSeesIt) {
    for (bool installedBefore : {true, false}) {
        SCOPED_TRACE(installedBefore ? "installed before" : "installed while waiting");
        CoreFixture app(true);
        app.state().page = Step::confirm;
        // Differs from the default 2, so the 0 stored at the end must come from the state.
        app.state().connection = 0;
        if (installedBefore)
            installCurrentCopy(app.applications);
        app.application().perform(Action::startPackage);
        if (!installedBefore) {
            EXPECT_EQ(app.state().page, Step::installing);
            EXPECT_TRUE(app.application().watching());
            // A tick that finds no copy changes nothing and keeps the watch going.
            app.desktop.tickTimers();
            EXPECT_EQ(app.state().page, Step::installing);
            EXPECT_FALSE(app.storedChoice()) << "stored only once the copy is there";
            installCurrentCopy(app.applications);
            app.desktop.tickTimers();
        }
        EXPECT_EQ(app.state().page, Step::done);
        EXPECT_EQ(app.state().alreadyInstalled, installedBefore);
        EXPECT_FALSE(app.application().watching());
        EXPECT_EQ(app.storedChoice(), InfoValue(std::int64_t{0}));
        EXPECT_EQ(app.desktop.openedURLs.size(), installedBefore ? 0u : 1u);
    }
}

TEST(InstallFlow, ATickAfterTheApplicationIsGoneDoesNothing) {
    CoreFixture app(true);
    app.application().perform(Action::startPackage);
    ASSERT_EQ(app.desktop.timers.size(), 1u);
    // Copied out first, so the function can still be called if destroying the application discards
    // the timer.
    std::function<void()> tick = app.desktop.timers[0]->tick;
    app.destroyApplication();
    // Gives the late tick a copy to find: without it, nothing would be stored even if the tick
    // still acted.
    installCurrentCopy(app.applications);
    tick();
    EXPECT_FALSE(app.storedChoice());
}

} // namespace
} // namespace kalderis::test
