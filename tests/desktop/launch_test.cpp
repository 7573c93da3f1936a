/*
 * Launches the application in process through AppFixture and checks what the launch leaves behind:
 * the checked radio button, the starting page, the window, the menu and a written preview. Nearly
 * every test repeats its checks for the installer and the device settings tool, with a new fixture
 * for each round so that nothing carries over. Arguments and stored preferences have to be in
 * place before the launch. Alerts and terminations are then read back from app.desktop.
 */
#include "desktop/surface.h"
#include "support/app_fixture.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace kalderis::test {
namespace {

// Which stored values count is the effect runner's table; here, that launch shows the one found.
TEST(Launch, ShowsTheStoredChoiceInBothPersonalities) {
    for (bool installer : {true, false}) {
        SCOPED_TRACE(installer);
        AppFixture app(installer);
        // Stored before the launch, since the launch has to pick it up. The integer 1 must show as
        // the network radio button.
        ASSERT_TRUE(app.preferences->setInteger(1, "connectionChoice"));
        app.launchOn(1);
        EXPECT_TRUE(app.radioTitled("网络连接")->isChecked());
    }
}

TEST(Launch, StartsOnTheStepThatPreviewStepNames) {
    struct Row {
        std::vector<std::string> arguments;
        Step page;
    };
    // An explicit plus sign is accepted, 3 falls back to welcome although the installer has later
    // pages, and of two steps the first one counts.
    const Row rows[] = {
        {{"--preview-step", "2"}, Step::confirm},
        {{"--preview-step", "+1"}, Step::connection},
        {{"--preview-step", "3"}, Step::welcome},
        {{"--preview-step", "zwei"}, Step::welcome},
        {{"--preview-step"}, Step::welcome},
        {{"--preview-step", "1", "--preview-step", "2"}, Step::connection},
        {{"--preview-step", "--render-preview", "x.png"}, Step::welcome},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        // --render-preview would end the launch with an export: only the step is looked at here.
        std::vector<std::string> arguments = row.arguments;
        // The replacement also starts with dashes, so in the last row --preview-step is still
        // followed by an option and not by a number.
        std::replace(arguments.begin(), arguments.end(), std::string("--render-preview"),
                     std::string("--no-export"));
        AppFixture app(true, arguments);
        EXPECT_EQ(app.launch().state().page, row.page);
    }
}

TEST(Launch, TheWindowHasTheProductTitleAndAFixedContentOf780By510) {
    for (bool installer : {true, false}) {
        AppFixture app(installer);
        AppDelegate& delegate = app.launch();
        QMainWindow* window = delegate.window();
        EXPECT_EQ(window->windowTitle(),
                  installer ? "KALDERIS R460 安装程序" : "KALDERIS R460 设备设置");
        EXPECT_EQ(window->centralWidget(), delegate.surface());
        EXPECT_EQ(delegate.surface()->size(), QSize(780, 510));
        EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the window cannot be resized";
        // Qt deletes a window with this attribute once it is closed, which would leave pointers
        // such as the one from delegate.window() dangling.
        EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
        EXPECT_TRUE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    }
}

TEST(Launch, TheMenuOffersAboutUninstallInTheToolOnlyAndQuit) {
    for (bool installer : {true, false}) {
        SCOPED_TRACE(installer);
        AppFixture app(installer);
        AppDelegate& delegate = app.launch();
        QList<QAction*> menus = delegate.window()->menuBar()->actions();
        ASSERT_EQ(menus.size(), 1);
        EXPECT_EQ(menus[0]->text(), "KALDERIS R460");
        QList<QAction*> items = menus[0]->menu()->actions();
        QStringList titles;
        for (QAction* item : items)
            titles << (item->isSeparator() ? "—" : item->text());
        QStringList expected = installer
                                   ? QStringList{"关于 KALDERIS R460", "—", "退出 KALDERIS R460"}
                                   : QStringList{"关于 KALDERIS R460", "卸载 KALDERIS R460…", "—",
                                                 "退出 KALDERIS R460"};
        EXPECT_EQ(titles, expected);
        EXPECT_EQ(items.last()->shortcut(), QKeySequence(QKeySequence::Quit));

        items.first()->trigger();
        app.desktop.runMainThreadWork();
        EXPECT_EQ(app.desktop.alerts.size(), 1u);
        // Unlike the alert, the termination is expected at once, without running main thread work.
        // It is only recorded here, so the test can go on using the menu.
        items.last()->trigger();
        EXPECT_EQ(app.desktop.terminations, std::vector<int>{0});
        // In the installer items[1] is the separator. In the tool it is the uninstall item, whose
        // alert comes second, after the one from the about item.
        if (!installer) {
            items[1]->trigger();
            app.desktop.runMainThreadWork();
            ASSERT_EQ(app.desktop.alerts.size(), 2u);
            EXPECT_EQ(app.desktop.alerts[1].messageText, "卸载 KALDERIS R460？");
        }
    }
}

TEST(Launch, APreviewIsWrittenWithoutBuildingTheMenu) {
    // The menu is not in the picture: a preview that built it would only take longer.
    for (bool installer : {true, false}) {
        SCOPED_TRACE(installer);
        TempFolder output;
        const std::filesystem::path png = output / "preview.png";
        AppFixture app(installer, {"--render-preview", png.string()});
        AppDelegate& delegate = app.launch();
        EXPECT_TRUE(std::filesystem::exists(png));
        EXPECT_EQ(app.desktop.terminations, std::vector<int>{0});
        // Searched with findChild because QMainWindow::menuBar() creates an empty bar when there
        // is none, so asking it could never show that the menu is absent.
        EXPECT_EQ(delegate.window()->findChild<QMenuBar*>(), nullptr);
    }
}

} // namespace
} // namespace kalderis::test
