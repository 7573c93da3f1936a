// The Return key (and the keypad's Enter) presses the screen's primary button wherever the focus
// is in the window, as a person at the keyboard expects.
#include "desktop/surface.h"
#include "support/app_fixture.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QtTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kalderis::test {
namespace {

struct Key {
    std::string name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

const Key keys[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier},
    {"Enter", Qt::Key_Enter, Qt::KeypadModifier},
};

std::string driverPackage(const AppFixture& fixture) {
    return (fixture.bundle / "Contents" / "Resources" / "Driver.pkg").string();
}

// A launched application whose window is shown and active, so that key presses reach it as a
// person's would.
class ActiveWindow {
  public:
    explicit ActiveWindow(bool installer) : fixture(installer) {}

    void start(qint64 state) {
        AppDelegate& delegate = fixture.launch();
        if (delegate.identity().installerMode)
            delegate.state().page = Step{state};
        else
            delegate.state().tab = state;
        delegate.render();
        QMainWindow* window = delegate.window();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    void focus(const QString& title) {
        QPushButton* button = fixture.buttonTitled(title);
        ASSERT_NE(button, nullptr) << title.toStdString();
        button->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), button);
    }

    // Sends the key to the widget with the focus, or to the window when none has it.
    void press(const Key& key) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : fixture.delegate().window(), key.key, key.modifiers);
    }

    AppFixture fixture;
};

struct KeyCase {
    std::string name;
    bool installer;
    qint64 state;
    // A plain button that has the focus when the key is pressed; empty leaves the focus alone.
    QString focus;
    // Whether the press shows a new screen.
    bool rerenders;
    std::function<void(AppFixture&)> expect;
};

void expectPage(AppFixture& fixture, qint64 page) {
    EXPECT_EQ(fixture.delegate().state().page, Step{page});
    EXPECT_TRUE(fixture.desktop.terminations.empty()) << "a plain 取消 was pressed";
}

void expectPackageStarted(AppFixture& fixture) {
    EXPECT_EQ(fixture.delegate().state().page, Step{3});
    EXPECT_EQ(fixture.desktop.openedURLs, std::vector<std::string>{driverPackage(fixture)});
}

const KeyCase keyCases[] = {
    {"Welcome", true, 0, {}, true, [](AppFixture& f) { expectPage(f, 1); }},
    {"WelcomeFocusOnCancel", true, 0, "取消", true, [](AppFixture& f) { expectPage(f, 1); }},
    {"Connection", true, 1, {}, true, [](AppFixture& f) { expectPage(f, 2); }},
    {"ConnectionFocusOnPrevious", true, 1, "上一步", true, [](AppFixture& f) { expectPage(f, 2); }},
    {"ConnectionFocusOnCancel", true, 1, "取消", true, [](AppFixture& f) { expectPage(f, 2); }},
    {"Confirm", true, 2, {}, true, expectPackageStarted},
    {"ConfirmFocusOnPrevious", true, 2, "上一步", true, expectPackageStarted},
    {"Installing", true, 3, {}, false, expectPackageStarted},
    {"DeviceInformation",
     false,
     0,
     {},
     false,
     [](AppFixture& f) {
         EXPECT_EQ(f.desktop.openedURLs, std::vector<std::string>{printerSettingsLink});
         EXPECT_TRUE(f.desktop.alerts.empty());
     }},
    {"DeviceConnection",
     false,
     1,
     {},
     true,
     [](AppFixture& f) {
         EXPECT_NE(f.labelWithText("连接偏好已保存。"), nullptr);
         EXPECT_TRUE(f.preferences->objectForKey(connectionChoiceKey).has_value());
     }},
    {"DeviceSoftwareDoesNothing",
     false,
     2,
     {},
     false,
     [](AppFixture& f) {
         EXPECT_EQ(f.delegate().state().tab, 2);
         EXPECT_TRUE(f.desktop.alerts.empty()) << "卸载… is a plain button";
         EXPECT_TRUE(f.desktop.openedURLs.empty());
         EXPECT_TRUE(f.desktop.recycled.empty());
         EXPECT_TRUE(f.desktop.terminations.empty());
     }},
};

class KeyboardPrimary : public ::testing::TestWithParam<std::tuple<KeyCase, Key>> {};

TEST_P(KeyboardPrimary, PressesThePrimaryButton) {
    const auto& [keyCase, key] = GetParam();
    ActiveWindow app(keyCase.installer);
    ASSERT_NO_FATAL_FAILURE(app.start(keyCase.state));
    if (!keyCase.focus.isEmpty()) {
        ASSERT_NO_FATAL_FAILURE(app.focus(keyCase.focus));
    }
    const QPointer<QWidget> shown = app.fixture.elements().first();

    app.press(key);

    keyCase.expect(app.fixture);
    // A rendered screen replaces every element: the first one shown before is no longer there.
    const bool rerendered = !shown || !app.fixture.elements().contains(shown.data());
    EXPECT_EQ(rerendered, keyCase.rerenders);
}

INSTANTIATE_TEST_SUITE_P(Keyboard, KeyboardPrimary,
                         ::testing::Combine(::testing::ValuesIn(keyCases),
                                            ::testing::ValuesIn(keys)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" +
                                    std::get<1>(info.param).name;
                         });

// Successive presses each reach the primary button of the screen then shown, not one of a screen
// already replaced.
TEST(KeyboardSequence, ReturnWalksTheInstallerAndReopensThePackage) {
    ActiveWindow app(true);
    ASSERT_NO_FATAL_FAILURE(app.start(0));
    const Key& returnKey = keys[0];
    for (qint64 page : {1, 2, 3}) {
        app.press(returnKey);
        EXPECT_EQ(app.fixture.delegate().state().page, Step{page});
    }
    EXPECT_EQ(app.fixture.desktop.openedURLs.size(), 1u);

    app.press(returnKey);
    EXPECT_EQ(app.fixture.delegate().state().page, Step{3});
    EXPECT_EQ(app.fixture.desktop.openedURLs,
              std::vector<std::string>(2, driverPackage(app.fixture)));
    EXPECT_TRUE(app.fixture.desktop.terminations.empty());
}

} // namespace
} // namespace kalderis::test
