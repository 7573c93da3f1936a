#include "desktop/surface.h"
#include "support/app_fixture.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace kalderis::test {
namespace {

TEST(Launch, RestoresOnlyAStoredIntegerFromZeroToTwo) {
    struct Row {
        const char* name;
        std::optional<std::string> plistValue;
        std::int64_t expected;
    };
    const Row rows[] = {
        {"absent", std::nullopt, 2},
        {"network", "<integer>1</integer>", 1},
        {"usb", "<integer>0</integer>", 0},
        {"above the range", "<integer>5</integer>", 2},
        {"negative", "<integer>-1</integer>", 2},
        {"text", "<string>1</string>", 2},
        {"boolean", "<true/>", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (bool installer : {true, false}) {
            AppFixture app(installer);
            if (row.plistValue)
                writeFile(app.preferences->file(),
                          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                          "<key>connectionChoice</key>" +
                              *row.plistValue + "</dict></plist>");
            AppDelegate& delegate = app.launch();
            EXPECT_EQ(delegate.state().connection, row.expected);
        }
    }
}

TEST(Launch, StartsOnTheStepThatPreviewStepNames) {
    struct Row {
        std::vector<std::string> arguments;
        std::int64_t page;
    };
    const Row rows[] = {
        {{"--preview-step", "2"}, 2},
        {{"--preview-step", "+1"}, 1},
        {{"--preview-step", "3"}, 0},
        {{"--preview-step", "zwei"}, 0},
        {{"--preview-step"}, 0},
        {{"--preview-step", "1", "--preview-step", "2"}, 1},
        {{"--preview-step", "--render-preview", "x.png"}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        // --render-preview would end the launch with an export: only the step is looked at here.
        std::vector<std::string> arguments = row.arguments;
        std::replace(arguments.begin(), arguments.end(), std::string("--render-preview"),
                     std::string("--no-export"));
        AppFixture app(true, arguments);
        EXPECT_EQ(app.launch().state().page, Step{row.page});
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
        EXPECT_EQ(app.desktop.alerts.size(), 1u);
        items.last()->trigger();
        EXPECT_EQ(app.desktop.terminations, std::vector<int>{0});
        if (!installer) {
            items[1]->trigger();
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
        EXPECT_EQ(delegate.window()->findChild<QMenuBar*>(), nullptr);
    }
}

} // namespace
} // namespace kalderis::test
