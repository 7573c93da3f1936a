// The window by keyboard alone: the Return key (and the keypad's Enter) presses the screen's
// primary button wherever the focus is, Tab follows the reading order, the arrows choose, the
// focus keeps its place across every new screen, and a ring shows it once a key is pressed.
#include "desktop/accessibility.h"
#include "desktop/kit_widgets.h"
#include "desktop/surface.h"
#include "drawing/focus_ring.h"
#include "drawing/palette.h"
#include "support/app_fixture.h"
#include "support/bundle_fixture.h"
#include "support/run_process.h"
#include "support/wait_for.h"
#include "support/x_server.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QtTest>

#include <gtest/gtest.h>

#include <cmath>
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
        QMainWindow* window = fixture.launchOn(state).window();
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
    EXPECT_EQ(fixture.delegate().state().page, stepFrom(page));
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
         EXPECT_EQ(f.desktop.printerSettingsOpened, 1);
         EXPECT_TRUE(f.desktop.alerts.empty());
     }},
    {"DeviceConnection",
     false,
     1,
     {},
     true,
     [](AppFixture& f) {
         // The save answers from the preference writer, through the main thread's work.
         EXPECT_TRUE(waitFor([&] {
             f.desktop.runMainThreadWork();
             return f.labelWithText("连接偏好已保存。") != nullptr;
         }));
         EXPECT_TRUE(f.preferences->objectForKey(connectionChoiceKey).has_value());
     }},
    {"DeviceSoftwareDoesNothing",
     false,
     2,
     {},
     false,
     [](AppFixture& f) {
         EXPECT_EQ(f.delegate().state().tab, Tab::software);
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
        EXPECT_EQ(app.fixture.delegate().state().page, stepFrom(page));
    }
    EXPECT_EQ(app.fixture.desktop.openedURLs.size(), 1u);

    app.press(returnKey);
    EXPECT_EQ(app.fixture.delegate().state().page, Step{3});
    EXPECT_EQ(app.fixture.desktop.openedURLs,
              std::vector<std::string>(2, driverPackage(app.fixture)));
    EXPECT_TRUE(app.fixture.desktop.terminations.empty());
}

// The element that has the focus, by its key.
QString focusedKey() {
    QWidget* focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QStringLiteral("(none)");
}

struct Walk {
    std::string name;
    bool installer;
    qint64 state;
    // Each key pressed in turn, with the key of the element focused after it and the state then.
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString focused;
        std::size_t page;
        std::size_t connection;
    };
    std::vector<Step> steps;
    // The element focused when the window opens.
    QString first;
};

constexpr Qt::KeyboardModifiers none = Qt::NoModifier;

const Walk walks[] = {
    {"WelcomeReadingOrder",
     true,
     0,
     {{Qt::Key_Tab, none, "cancel", 0, 2},
      {Qt::Key_Tab, none, "next", 0, 2},
      {Qt::Key_Return, none, "next", 1, 2}},
     "next"},
    {"ConnectionOneStopArrowsChoose",
     true,
     1,
     {{Qt::Key_Tab, none, "connection.2", 1, 2},
      {Qt::Key_Up, none, "connection.1", 1, 1},
      {Qt::Key_Up, none, "connection.0", 1, 0},
      {Qt::Key_Up, none, "connection.0", 1, 0},
      {Qt::Key_Down, none, "connection.1", 1, 1},
      {Qt::Key_Tab, none, "cancel", 1, 1},
      {Qt::Key_Tab, none, "previous", 1, 1},
      {Qt::Key_Space, none, "next", 0, 1}},
     "next"},
    {"ConnectionBackwards",
     true,
     1,
     {{Qt::Key_Backtab, Qt::ShiftModifier, "previous", 1, 2},
      {Qt::Key_Backtab, Qt::ShiftModifier, "cancel", 1, 2},
      {Qt::Key_Backtab, Qt::ShiftModifier, "connection.2", 1, 2}},
     "next"},
    {"ConfirmThenInstalling", true, 2, {{Qt::Key_Return, none, "openPackage", 3, 2}}, "install"},
    {"DeviceTabsOneStopArrowsChoose",
     false,
     0,
     {{Qt::Key_Tab, none, "tabs.0", 0, 2},
      {Qt::Key_Right, none, "tabs.1", 1, 2},
      {Qt::Key_Right, none, "tabs.2", 2, 2},
      {Qt::Key_Right, none, "tabs.2", 2, 2},
      {Qt::Key_Tab, none, "uninstall", 2, 2},
      {Qt::Key_Tab, none, "tabs.2", 2, 2},
      {Qt::Key_Left, none, "tabs.1", 1, 2},
      {Qt::Key_Tab, none, "connection.2", 1, 2},
      {Qt::Key_Down, none, "connection.2", 1, 2},
      {Qt::Key_Up, none, "connection.1", 1, 1},
      {Qt::Key_Return, none, "connection.1", 1, 1}},
     "openSettings"},
};

class KeyboardWalk : public ::testing::TestWithParam<Walk> {};

TEST_P(KeyboardWalk, TheFocusFollowsTheReadingOrderAndKeepsItsPlace) {
    const Walk& walk = GetParam();
    ActiveWindow app(walk.installer);
    ASSERT_NO_FATAL_FAILURE(app.start(walk.state));
    EXPECT_EQ(focusedKey(), walk.first);
    // No element that a new screen removes ever gets the focus.
    std::vector<QPointer<QWidget>> removed;
    for (std::size_t i = 0; i < walk.steps.size(); ++i) {
        const Walk::Step& step = walk.steps[i];
        SCOPED_TRACE(i);
        for (QWidget* element : app.fixture.elements())
            removed.emplace_back(element);
        app.press({"", step.key, step.modifiers});
        EXPECT_EQ(focusedKey(), step.focused);
        const AppState& state = app.fixture.delegate().state();
        EXPECT_EQ(walk.installer ? indexOf(state.page) : indexOf(state.tab), step.page);
        EXPECT_EQ(indexOf(state.connection), step.connection);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_TRUE(focused->isVisible());
        EXPECT_TRUE(app.fixture.delegate().surface()->isAncestorOf(focused));
        const QList<QWidget*> shown = app.fixture.elements();
        const bool onShownScreen =
            shown.contains(focused) || shown.contains(focused->parentWidget());
        EXPECT_TRUE(onShownScreen) << "the focus is on an element of an earlier screen";
    }
}

INSTANTIATE_TEST_SUITE_P(Keyboard, KeyboardWalk, ::testing::ValuesIn(walks),
                         [](const auto& info) { return info.param.name; });

TEST(KeyboardFocus, RemovedElementsNeverReceiveTheFocus) {
    ActiveWindow app(true);
    ASSERT_NO_FATAL_FAILURE(app.start(0));
    // Records every widget that the focus enters.
    struct Recorder : QObject {
        std::vector<QPointer<QWidget>> entered;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::FocusIn)
                entered.emplace_back(qobject_cast<QWidget*>(watched));
            return false;
        }
    } recorder;
    qApp->installEventFilter(&recorder);
    for (int i = 0; i < 3; ++i) {
        const QList<QWidget*> before = app.fixture.elements();
        recorder.entered.clear();
        app.press(keys[0]);
        for (const QPointer<QWidget>& widget : recorder.entered) {
            if (widget) {
                EXPECT_FALSE(before.contains(widget.data()))
                    << widget->objectName().toStdString() << " of the old screen got the focus";
            }
        }
    }
    qApp->removeEventFilter(&recorder);
}

TEST(KeyboardFocus, TheWholeRadioFrameTakesTheClick) {
    ActiveWindow app(true);
    ASSERT_NO_FATAL_FAILURE(app.start(1));
    QRadioButton* radio = app.fixture.radioTitled("USB 连接");
    ASSERT_NE(radio, nullptr);
    // Far right of the frame, well past the caption.
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(radio->width() - 5, radio->height() / 2));
    EXPECT_EQ(app.fixture.delegate().state().connection, Connection::usb);
}

// The relative luminance of a colour, as the contrast rule for focus indicators defines it.
double luminance(QColor colour) {
    auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double contrast(QColor a, QColor b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(FocusRing, ShowsOnKeyboardUseOnlyTwoPixelsThickAndClearlyVisible) {
    ActiveWindow app(true);
    ASSERT_NO_FATAL_FAILURE(app.start(1));
    Surface* surface = app.fixture.delegate().surface();
    FocusRing* ring = app.fixture.delegate().focusRing();
    const QImage before = surface->grab().toImage();
    EXPECT_FALSE(ring->isVisible()) << "no ring before the keyboard is used";

    for (const char* expected : {"connection.2", "cancel", "previous", "next"}) {
        SCOPED_TRACE(expected);
        app.press({"Tab", Qt::Key_Tab, Qt::NoModifier});
        ASSERT_EQ(focusedKey().toStdString(), expected);
        ASSERT_TRUE(ring->isVisible());
        QWidget* focused = QApplication::focusWidget();
        const QRect control(focused->mapTo(surface, QPoint(0, 0)), focused->size());
        const QImage after = surface->grab().toImage();
        // Down the middle of the control's left side, outwards: the gap, then the ring.
        const int y = control.center().y();
        for (int dx = FocusRing::gap + 1; dx <= FocusRing::gap + FocusRing::thickness; ++dx) {
            const QPoint at(control.left() - dx, y);
            const QColor shown = after.pixelColor(at);
            const QColor replaced = before.pixelColor(at);
            EXPECT_GE(contrast(shown, replaced), 3.0)
                << "at " << dx << " px: " << shown.name().toStdString() << " over "
                << replaced.name().toStdString();
        }
        // Outside the ring nothing changes.
        const QPoint beyond(control.left() - FocusRing::gap - FocusRing::thickness - 1, y);
        EXPECT_EQ(after.pixel(beyond), before.pixel(beyond));
    }

    // A mouse press ends it.
    QTest::mouseClick(app.fixture.radioTitled("USB 连接"), Qt::LeftButton);
    EXPECT_FALSE(ring->isVisible());
}

// Whatever key a person moves on or acts with, the ring then shows where the focus is, around the
// control it landed on; the next click takes it away.
struct RingKey {
    std::string name;
    Qt::Key key;
};

const RingKey ringKeys[] = {{"Return", Qt::Key_Return}, {"Space", Qt::Key_Space},
                            {"Escape", Qt::Key_Escape}, {"Up", Qt::Key_Up},
                            {"Down", Qt::Key_Down},     {"Tab", Qt::Key_Tab}};

class FocusRingAfterKey : public ::testing::TestWithParam<RingKey> {};

TEST_P(FocusRingAfterKey, ShowsAroundTheFocusAndGoesAtTheNextClick) {
    ActiveWindow app(true);
    ASSERT_NO_FATAL_FAILURE(app.start(1));
    Surface* surface = app.fixture.delegate().surface();
    FocusRing* ring = app.fixture.delegate().focusRing();
    ASSERT_FALSE(ring->isVisible());

    app.press({GetParam().name, GetParam().key, Qt::NoModifier});
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    ASSERT_TRUE(ring->isVisible());
    const int margin = FocusRing::gap + FocusRing::thickness;
    EXPECT_EQ(ring->geometry(), QRect(focused->mapTo(surface, QPoint(0, 0)), focused->size())
                                    .adjusted(-margin, -margin, margin, margin));

    // An empty place in the header.
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_FALSE(ring->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Keyboard, FocusRingAfterKey, ::testing::ValuesIn(ringKeys),
                         [](const auto& info) { return info.param.name; });

// The ring as a person sees it: the installer started as a program on a real X server, where
// Return reaches it as the window system delivers it, through the shortcut that presses the
// primary button.
class FocusRingOnX : public XServerTest {
  protected:
    static constexpr const char* xdotool = "/usr/bin/xdotool";
    static constexpr const char* import = "/usr/bin/import";

    void SetUp() override {
        XServerTest::SetUp();
        if (IsSkipped())
            return;
        for (const char* tool : {xdotool, import}) {
            if (!std::filesystem::exists(tool))
                GTEST_SKIP() << tool << " is missing (packages xdotool and imagemagick)";
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : sessionEnvironment())
            environment.insert(QString::fromStdString(name), QString::fromStdString(value));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(
            QString::fromStdString((builtInstallerBundle() / "Contents/MacOS/kalderis").string()));
        ASSERT_TRUE(program.waitForStarted());
        const ProcessResult found = runProcess(
            xdotool, {"search", "--sync", "--onlyvisible", "--class", "^com.kalderis.r460.setup$"},
            sessionEnvironment(), temp.path(), std::chrono::seconds(10));
        window = found.standardOutput.substr(0, found.standardOutput.find('\n'));
        ASSERT_FALSE(window.empty()) << "the window never showed";
        ASSERT_EQ(tool({"windowfocus", "--sync", window}), 0);
    }

    void TearDown() override {
        program.terminate();
        program.waitForFinished();
    }

    int tool(const std::vector<std::string>& arguments) {
        return runProcess(xdotool, arguments, sessionEnvironment(), temp.path()).exitStatus;
    }

    // The window as the X server shows it.
    QImage shot() {
        const std::string file = (temp / "window.png").string();
        runProcess(import, {"-window", window, file}, sessionEnvironment(), temp.path());
        return QImage(QString::fromStdString(file));
    }

    // Takes pictures of the window until `wanted` holds of one, for at most ten seconds.
    bool waitForShot(const std::function<bool(const QImage&)>& wanted) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (wanted(shot()))
                return true;
        }
        return false;
    }

    QProcess program;
    std::string window;
};

// The pixels of a picture near a colour, as the smallest rectangle around them: empty when none.
QRect around(const QImage& image, QColor colour) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) <= 24 &&
                std::abs(pixel.green() - colour.green()) <= 24 &&
                std::abs(pixel.blue() - colour.blue()) <= 24)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

TEST_F(FocusRingOnX, ReturnAloneShowsTheRingAndAClickTakesItAway) {
    const QColor ring = QColor::fromRgba(FocusRing::colour);
    // The first step, drawn: its red primary button at (614, 460, 132, 34) on the surface, which
    // lies under the menu bar; and no ring before any key.
    ASSERT_TRUE(waitForShot([](const QImage& image) {
        const int top = image.height() - Surface::height;
        return top >= 0 &&
               around(image.copy(614, top + 460, 132, 34), palette::red()) == QRect(0, 0, 132, 34);
    })) << "the first step was never drawn";
    EXPECT_TRUE(around(shot(), ring).isEmpty());

    ASSERT_EQ(tool({"key", "Return"}), 0);
    // On the second step the focus is on the primary button "下一步": the ring lies around it.
    const int margin = FocusRing::gap + FocusRing::thickness;
    EXPECT_TRUE(waitForShot([&](const QImage& image) {
        return around(image, ring).size() == QSize(132 + 2 * margin, 34 + 2 * margin);
    })) << "no ring around the primary button after Return";

    // A click in an empty place of the header.
    ASSERT_EQ(tool({"mousemove", "--window", window, "300", "40", "click", "1"}), 0);
    EXPECT_TRUE(waitForShot([&](const QImage& image) { return around(image, ring).isEmpty(); }))
        << "the ring stayed after a click";
}

TEST(Wrapping, ALongFolderNameWrapsWithinTheFrameAndKeepsEveryCharacter) {
    AppFixture fixture(false);
    // A folder name without a space, much wider than the frame.
    const std::string longName(120, 'x');
    const std::filesystem::path moved = fixture.folder / longName / "KALDERIS R460.app";
    std::filesystem::create_directories(moved.parent_path());
    std::filesystem::rename(fixture.bundle, moved);
    auto system = std::make_unique<LinuxSystem>(moved / "Contents" / "MacOS" / "kalderis",
                                                fixture.applications, fixture.folder / "config");
    AppDelegate delegate(readIdentity(system->mainBundle(), platform::unicodeLowerCased), *system,
                         fixture.desktop, *fixture.preferences, {"kalderis"});
    delegate.applicationDidFinishLaunching();
    AppState software = delegate.state();
    software.tab = Tab::software;
    delegate.show(software);

    SurfaceLabel* body = nullptr;
    for (QWidget* element : delegate.surface()->elements()) {
        if (element->objectName() == "body")
            body = qobject_cast<SurfaceLabel*>(element);
    }
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->fullText().endsWith(QString::fromStdString(moved.string())))
        << body->fullText().toStdString();
    const QRect needed = body->fontMetrics().boundingRect(QRect(0, 0, body->width(), 10000),
                                                          Qt::TextWordWrap, body->text());
    EXPECT_LE(needed.width(), body->width()) << "a line is wider than the frame";
    EXPECT_LE(needed.height(), body->height()) << "lines run below the frame";
    QString shown = body->text();
    shown.remove(QChar(0x200B));
    EXPECT_EQ(shown, body->fullText());
}

} // namespace
} // namespace kalderis::test
