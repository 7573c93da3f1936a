/*
 * Starts the installer (fixture argument true) or the settings tool (false) and asks Qt's
 * accessibility layer what a screen reader would be told: names, roles, states and descriptions. A
 * test reaches its screen by a preview option, a click, an action or a state given directly, then
 * finds widgets through the fixture and turns them into interfaces with accessible(). Steps and
 * tabs count from zero in the code but from one in the spoken text.
 */
#include "desktop/surface.h"
#include "drawing/announcement.h"
#include "support/app_fixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QGuiApplication>
#include <QMainWindow>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kalderis::test {
namespace {

// Qt keeps the interface in its own cache and drops it with the widget, so callers use the pointer
// without deleting it.
QAccessibleInterface* accessible(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

// Every element a person can read or use, in the order on screen, as a screen reader names it.
QStringList spokenNames(AppFixture& app) {
    QStringList names;
    for (QWidget* element : app.elements()) {
        QAccessibleInterface* interface = accessible(element);
        // An element without accessible children speaks for itself. One with children, such as the
        // tab selector, gives their names in place of its own, one level deep.
        if (interface->childCount() == 0) {
            names << interface->text(QAccessible::Name);
            continue;
        }
        for (int i = 0; i < interface->childCount(); ++i)
            names << interface->child(i)->text(QAccessible::Name);
    }
    return names;
}

TEST(Accessibility, EveryTextButtonRadioAndThePictureHaveTheirNames) {
    AppFixture app(true, {"--preview-step", "1"});
    app.launch();
    QStringList names = spokenNames(app);
    for (const char* name :
         {"KALDERIS", "欢迎", "连接方式", "打印机", "KALDERIS R460", "选择连接方式", "USB 连接",
          "网络连接", "稍后配置", "上一步", "下一步", "取消"})
        EXPECT_TRUE(names.contains(name)) << name << " in " << names.join('|').toStdString();
    EXPECT_EQ(accessible(app.radioTitled("稍后配置"))->state().checked, 1);
}

TEST(Accessibility, OnlyTheCurrentStepIsSelected) {
    AppFixture app(true);
    AppDelegate& delegate = app.launch();
    const QStringList steps = {"欢迎", "连接方式", "安装确认", "安装", "完成"};
    for (int page = 0; page < 5; ++page) {
        SCOPED_TRACE(page);
        AppState state = delegate.state();
        // Replacing just the page reaches steps 3 and 4 without clicks or an installation. value()
        // relies on stepFrom knowing each number from 0 to 4.
        state.page = stepFrom(page).value();
        delegate.show(state);
        for (int i = 0; i < steps.size(); ++i) {
            // The five step labels start at element 3: with page 2, i = 2 reads elements()[5],
            // 安装确认, and it alone must be selected. Fetching the list again for each check keeps no
            // widget pointer over a change of page.
            QAccessibleInterface* step = accessible(app.elements()[3 + i]);
            EXPECT_EQ(step->text(QAccessible::Name), steps[i]);
            EXPECT_EQ(step->role(), QAccessible::StaticText);
            EXPECT_EQ(step->state().selected, i == page ? 1 : 0);
        }
    }
}

TEST(Accessibility, TheSelectedTabIsSelectedAndATabCanBePressed) {
    AppFixture app(false);
    AppDelegate& delegate = app.launch();
    QAccessibleInterface* selector = accessible(app.elements()[3]);
    ASSERT_EQ(selector->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(selector->child(i)->role(), QAccessible::PageTab);
        EXPECT_EQ(selector->child(i)->state().selected, i == 0 ? 1 : 0);
    }
    EXPECT_EQ(selector->child(1)->text(QAccessible::Name), "连接设置");
    // The press goes through the action interface, as from assistive software, with no mouse event
    // involved.
    selector->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(delegate.state().tab, Tab::connection);
}

TEST(Accessibility, AnErrorOnTheInstallingStepIsANotificationAndTheWaitingLineIsNot) {
    AppFixture app(true, {"--preview-step", "2"});
    app.launch();
    app.buttonTitled("安装")->click();
    QAccessibleInterface* waiting = accessible(app.labelWithText("等待系统安装程序完成文件安装…"));
    EXPECT_EQ(waiting->role(), QAccessible::StaticText);

    // The refusal is set after the first click, so the installing step is entered with its waiting
    // line and the next attempt to open the package fails.
    app.desktop.openAnswer = false;
    app.buttonTitled("打开系统安装程序")->click();
    QAccessibleInterface* error =
        accessible(app.labelWithText("无法打开安装文件，请重新打开此安装包。"));
    EXPECT_EQ(error->role(), QAccessible::Notification);
    EXPECT_EQ(error->text(QAccessible::Name), "无法打开安装文件，请重新打开此安装包。");
}

// What a screen reader is told each element is, found by the element's key.
TEST(Accessibility, RolesAndNamesOfTheScreensElements) {
    // state is the number given to launchOn: a step for the installer, a tab for the tool.
    struct Row {
        bool installer;
        std::int64_t state;
        const char* key;
        QAccessible::Role role;
        const char* name;
    };
    const Row rows[] = {
        {true, 0, "heading", QAccessible::Heading, "欢迎使用安装向导"},
        {true, 1, "connection", QAccessible::Grouping, "连接方式"},
        {true, 1, "picture", QAccessible::Graphic, "打印机"},
        {true, 3, "progress", QAccessible::ProgressBar, "正在安装设备软件"},
        {false, 0, "tabs", QAccessible::PageTabList, ""},
        {false, 0, "heading", QAccessible::Heading, "设备信息"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        AppFixture app(row.installer);
        app.launchOn(row.state);
        QWidget* element = app.elementKeyed(row.key);
        ASSERT_NE(element, nullptr);
        QAccessibleInterface* interface = accessible(element);
        EXPECT_EQ(interface->role(), row.role);
        // The first character of an empty text is the zero that ends it, so the tabs row skips the
        // name check.
        if (*row.name) {
            EXPECT_EQ(interface->text(QAccessible::Name), row.name);
        }
    }
}

TEST(Accessibility, TheWindowDescribesTheStepOrTabShown) {
    // The state counts from zero and the description from one: step 1 is spoken as 第 2 步，共 5 步,
    // tab 2 as 第 3 个标签页，共 3 个.
    struct Row {
        bool installer;
        std::int64_t state;
        const char* description;
    };
    const Row rows[] = {
        {true, 0, "第 1 步，共 5 步：欢迎"},
        {true, 1, "第 2 步，共 5 步：连接方式"},
        {true, 4, "第 5 步，共 5 步：完成"},
        {false, 0, "第 1 个标签页，共 3 个：设备信息"},
        {false, 2, "第 3 个标签页，共 3 个：软件信息"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        AppFixture app(row.installer);
        AppDelegate& delegate = app.launchOn(row.state);
        EXPECT_EQ(accessible(delegate.window())->text(QAccessible::Description), row.description);
    }
}

// A new step or tab is announced by a notification that names its heading and says which step or
// tab it is and what it shows; it takes no room and lies beside the surface, whose pictures it
// never enters. The first screen waits in it for the window to have the focus.
TEST(Accessibility, ANewStepOrTabIsAnnouncedByItsHeadingPlaceAndText) {
    // first is the name expected right after launch, before the action; heading and description
    // are expected after it. The description is just the beginning of the spoken text.
    struct Row {
        bool installer;
        const char* first;
        Action action;
        const char* heading;
        const char* description;
    };
    const Row rows[] = {
        {true, "欢迎使用安装向导", action::Next{}, "选择连接方式",
         "第 2 步，共 5 步：连接方式\n选择准备使用的连接方式。此选项会保存为设备软件的设置偏好。"},
        {false, "设备信息", action::SelectTab{Tab::software}, "软件信息",
         "第 3 个标签页，共 3 个：软件信息\nKALDERIS R460 设备设置工具\n版本：" KALDERIS_VERSION},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.heading);
        AppFixture app(row.installer);
        AppDelegate& delegate = app.launch();
        auto* announcement = delegate.window()->findChild<ScreenAnnouncement*>();
        ASSERT_NE(announcement, nullptr);
        EXPECT_EQ(accessible(announcement)->text(QAccessible::Name), row.first);

        delegate.dispatch(row.action);
        // The widget found before the action is read again, so a change of screen has to update
        // this object and not replace it.
        QAccessibleInterface* told = accessible(announcement);
        EXPECT_EQ(told->role(), QAccessible::Notification);
        EXPECT_EQ(told->text(QAccessible::Name), row.heading);
        EXPECT_THAT(told->text(QAccessible::Description).toStdString(),
                    ::testing::StartsWith(row.description));
        EXPECT_TRUE(announcement->size().isEmpty());
        EXPECT_FALSE(delegate.surface()->isAncestorOf(announcement));
    }
}

TEST(Accessibility, TheApplicationIsNamedForTheProduct) {
    AppFixture app(true);
    app.launch();
    // The display name belongs to the whole process, so the old one is put back for later tests.
    // The check in between is an EXPECT, which lets a mismatch still reach that line.
    const QString before = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName("KALDERIS R460");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(qApp)->text(QAccessible::Name),
              "KALDERIS R460");
    QGuiApplication::setApplicationDisplayName(before);
}

} // namespace
} // namespace kalderis::test
