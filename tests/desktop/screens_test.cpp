// The widget kit's part of the loop: an element becomes its widget, and using the widget becomes
// the element's action in the delegate. What each screen holds is tests/screens/screens_test.cpp;
// how the screens look, to the pixel, is the committed pictures (tests/desktop/preview_test.cpp).
#include "desktop/accessibility.h"
#include "desktop/kit_widgets.h"
#include "desktop/segmented_control.h"
#include "desktop/surface.h"
#include "desktop/widget_kit.h"
#include "drawing/palette.h"
#include "drawing/printer_picture.h"
#include "screens/screens.h"
#include "support/app_fixture.h"
#include "support/wait_for.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QPointer>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kalderis::test {
namespace {

QRect rectOf(const Frame& frame) {
    return QRect(int(std::lround(frame.x)), int(std::lround(frame.y)),
                 int(std::lround(frame.width)), int(std::lround(frame.height)));
}

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

QAccessibleInterface* accessible(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

// Clicks where a person would: in the middle of the control.
void click(QWidget* control) {
    ASSERT_NE(control, nullptr);
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
}

// A surface in a shown window, and everything that the widgets placed on it send.
class Kit : public ::testing::Test {
  protected:
    Kit() { window.show(); }

    QWidget* placed(const Element& element) {
        return place(element, surface, [this](const Action& action) { sent.push_back(action); });
    }

    QWidget window;
    Surface* surface = new Surface(&window);
    std::vector<Action> sent;
};

// Frames that no screen uses: the geometry can only have come from the element.
constexpr Frame someFrame{17, 23, 311, 47};
const std::vector<std::string> choices{"甲", "乙", "丙"};
const std::vector<Action> choiceActions{action::SelectConnection{Connection::usb},
                                        action::SelectConnection{Connection::network},
                                        action::SelectConnection{Connection::later}};

TEST_F(Kit, ALabelShowsItsTextFontAndColourOnItsFrameAsItsRole) {
    struct Row {
        Role role;
        QAccessible::Role accessibleRole;
    };
    for (const Row& row :
         {Row{Role::text, QAccessible::StaticText}, Row{Role::heading, QAccessible::Heading},
          Row{Role::notification, QAccessible::Notification}}) {
        SCOPED_TRACE(int(row.role));
        Element element;
        element.kind = ElementKind::label;
        element.key = "line";
        element.text = "第一行\n第二行";
        element.frame = someFrame;
        element.size = 17;
        element.weight = Weight::semibold;
        element.colour = red;
        element.role = row.role;
        auto* label = qobject_cast<QLabel*>(placed(element));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->objectName(), "line");
        EXPECT_EQ(label->geometry(), rectOf(someFrame));
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->font().pixelSize(), 17);
        EXPECT_EQ(label->font().weight(), QFont::DemiBold);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), palette::red());
        EXPECT_EQ(accessible(label)->role(), row.accessibleRole);
        EXPECT_EQ(accessible(label)->text(QAccessible::Name), "第一行\n第二行");
    }
}

// A copy installed under a long home: the software tab's text is taller than its frame. It ends in
// an ellipsis inside the frame, and a reader still gets all of it; a text that fits is untouched.
TEST_F(Kit, ALabelTallerThanItsFrameEndsInAnEllipsisAndKeepsItsWholeTextForReaders) {
    const Identity identity = identityOf("R460", false, nullptr);
    AppState state;
    state.tab = Tab::software;
    const std::string longHome = "/home/" + std::string(280, 'k');
    for (const std::string& location :
         {std::string("/Applications/KALDERIS R460.app"), longHome + "/KALDERIS R460.app"}) {
        SCOPED_TRACE(location);
        const std::vector<Element> screen = render({state, identity, location});
        const auto body = std::find_if(screen.begin(), screen.end(), [](const Element& element) {
            return element.key == "body";
        });
        ASSERT_NE(body, screen.end());
        auto* label = qobject_cast<QLabel*>(placed(*body));
        ASSERT_NE(label, nullptr);
        const QString whole = qt(body->text);
        const bool fits = location.size() < 100;
        EXPECT_LE(label->heightForWidth(label->width()), label->height());
        EXPECT_EQ(label->text().endsWith(QChar(0x2026)), !fits) << label->text().toStdString();
        EXPECT_EQ(accessible(label)->text(QAccessible::Name), whole);
        EXPECT_EQ(accessible(label)->text(QAccessible::Description), fits ? QString() : whole);
        if (!fits) {
            // As much as fits is shown: the beginning of the text, the place where it goes on.
            QString shown = label->text();
            shown.remove(QChar(0x200B)).chop(1);
            EXPECT_TRUE(whole.startsWith(shown)) << shown.toStdString();
            EXPECT_GT(shown.size(), whole.size() / 2);
        }
    }
}

TEST_F(Kit, AButtonSendsItsActionAndOnlyThePrimaryOneIsMarked) {
    for (bool primary : {true, false}) {
        SCOPED_TRACE(primary);
        sent.clear();
        Element element;
        element.kind = ElementKind::button;
        element.key = "previous";
        element.text = "上一步";
        element.frame = someFrame;
        element.action = action::Previous{};
        element.primary = primary;
        element.role = Role::button;
        auto* button = qobject_cast<QPushButton*>(placed(element));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->objectName(), "previous");
        EXPECT_EQ(button->geometry(), rectOf(someFrame));
        EXPECT_EQ(button->property(primaryProperty).toBool(), primary);
        EXPECT_EQ(accessible(button)->role(), QAccessible::Button);
        EXPECT_EQ(accessible(button)->text(QAccessible::Name), "上一步");

        click(button);
        EXPECT_EQ(sent, std::vector<Action>{action::Previous{}});
    }
}

TEST_F(Kit, ARadioGroupShowsItsChoicesInItsFrameAndEachSendsItsOwnAction) {
    Element element;
    element.kind = ElementKind::radioGroup;
    element.key = "connection";
    element.frame = someFrame;
    element.choices = choices;
    element.choiceActions = choiceActions;
    element.selected = 1;
    element.role = Role::radioGroup;
    element.accessibleName = "选择";
    QWidget* group = placed(element);
    EXPECT_EQ(group->objectName(), "connection");
    EXPECT_EQ(group->geometry(), rectOf(someFrame));
    EXPECT_EQ(accessible(group)->role(), QAccessible::Grouping);
    EXPECT_EQ(accessible(group)->text(QAccessible::Name), "选择");

    const QList<QRadioButton*> radios = group->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(radios[i]->objectName(), qt("connection." + std::to_string(i)));
        EXPECT_EQ(radios[i]->isChecked(), i == 1);
        EXPECT_EQ(radios[i]->width(), group->width());
        EXPECT_EQ(accessible(radios[i])->role(), QAccessible::RadioButton);
        EXPECT_EQ(accessible(radios[i])->text(QAccessible::Name), qt(choices[std::size_t(i)]));
    }
    for (int i : {2, 0}) {
        click(radios[i]);
        EXPECT_EQ(sent.back(), choiceActions[std::size_t(i)]);
    }
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(Kit, ASegmentedControlShowsItsSegmentsAsPageTabsAndEachSendsItsOwnAction) {
    Element element;
    element.kind = ElementKind::segmentedControl;
    element.key = "tabs";
    element.frame = someFrame;
    element.choices = choices;
    element.choiceActions = choiceActions;
    element.selected = 2;
    element.role = Role::pageTabList;
    auto* control = qobject_cast<SegmentedControl*>(placed(element));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->objectName(), "tabs");
    EXPECT_EQ(control->geometry(), rectOf(someFrame));
    EXPECT_EQ(control->selectedSegment(), 2);
    EXPECT_EQ(accessible(control)->role(), QAccessible::PageTabList);
    ASSERT_EQ(control->segmentCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(control->segment(i)->objectName(), qt("tabs." + std::to_string(i)));
        EXPECT_EQ(accessible(control->segment(i))->role(), QAccessible::PageTab);
        EXPECT_EQ(accessible(control->segment(i))->text(QAccessible::Name),
                  qt(choices[std::size_t(i)]));
    }
    click(control->segment(0));
    click(control->segment(1));
    EXPECT_EQ(sent, (std::vector<Action>{choiceActions[0], choiceActions[1]}));
}

TEST_F(Kit, ThePictureAndTheProgressBarAreNamedOnTheirFrames) {
    Element picture;
    picture.kind = ElementKind::picture;
    picture.key = "picture";
    picture.frame = someFrame;
    picture.role = Role::image;
    picture.accessibleName = "图";
    QWidget* drawing = placed(picture);
    EXPECT_NE(qobject_cast<PrinterPicture*>(drawing), nullptr);
    EXPECT_EQ(drawing->objectName(), "picture");
    EXPECT_EQ(drawing->geometry(), rectOf(someFrame));
    EXPECT_EQ(accessible(drawing)->role(), QAccessible::Graphic);
    EXPECT_EQ(accessible(drawing)->text(QAccessible::Name), "图");

    Element progress;
    progress.kind = ElementKind::progress;
    progress.key = "progress";
    progress.frame = someFrame;
    progress.role = Role::progressBar;
    progress.accessibleName = "进度";
    auto* bar = qobject_cast<QProgressBar*>(placed(progress));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->objectName(), "progress");
    EXPECT_EQ(bar->geometry(), rectOf(someFrame));
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0) << "a bar that runs without an end";
    EXPECT_EQ(accessible(bar)->role(), QAccessible::ProgressBar);
    EXPECT_EQ(accessible(bar)->text(QAccessible::Name), "进度");
    EXPECT_TRUE(sent.empty());
}

// Every screen of both personalities, as a change of the launched state.
struct Screen {
    const char* name;
    bool installer;
    std::function<void(AppState&)> set;
};

const std::vector<Screen> screens = {
    {"welcome", true, [](AppState& s) { s.page = Step::welcome; }},
    {"connection", true,
     [](AppState& s) {
         s.page = Step::connection;
         s.connection = Connection::network;
     }},
    {"confirmation", true, [](AppState& s) { s.page = Step::confirm; }},
    {"installing", true,
     [](AppState& s) {
         s.page = Step::installing;
         s.message = {texts::MessageId::packageNotOpened};
     }},
    {"finished", true, [](AppState& s) { s.page = Step::done; }},
    {"already installed", true,
     [](AppState& s) {
         s.page = Step::done;
         s.alreadyInstalled = true;
     }},
    {"device information", false, [](AppState& s) { s.tab = Tab::device; }},
    {"connection settings", false,
     [](AppState& s) {
         s.tab = Tab::connection;
         s.message = {texts::MessageId::saved};
     }},
    {"software information", false, [](AppState& s) { s.tab = Tab::software; }},
};

AppDelegate& launchOn(AppFixture& app, const Screen& screen) {
    AppDelegate& delegate = app.launch();
    AppState state = delegate.state();
    screen.set(state);
    delegate.show(state);
    return delegate;
}

std::vector<Element> elementsOf(const AppDelegate& delegate) {
    const AppState& state = delegate.state();
    return kalderis::render({state, state.identity, state.location.string()});
}

// The screen is drawn from the delegate's state: the step or tab, the choice, the status line and,
// in the device settings tool, where the running tool lies.
TEST(Render, PlacesOneWidgetForEachElementOfTheScreenInOrderWithItsTextOnItsFrame) {
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        AppFixture app(screen.installer);
        AppDelegate& delegate = launchOn(app, screen);
        const std::vector<Element> elements = elementsOf(delegate);
        const QList<QWidget*> widgets = delegate.surface()->elements();
        ASSERT_EQ(std::size_t(widgets.size()), elements.size());
        for (std::size_t i = 0; i < elements.size(); ++i) {
            SCOPED_TRACE(elements[i].key);
            const QWidget* widget = widgets[qsizetype(i)];
            EXPECT_EQ(widget->objectName(), qt(elements[i].key));
            EXPECT_EQ(widget->geometry(), rectOf(elements[i].frame));
            EXPECT_FALSE(widget->isHidden());
            if (const auto* label = qobject_cast<const SurfaceLabel*>(widget)) {
                EXPECT_EQ(label->fullText(), qt(elements[i].text));
            } else if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
                EXPECT_EQ(button->text(), qt(elements[i].text));
            }
        }
    }
}

TEST(Render, RepeatedRendersLeaveOnlyTheLastScreen) {
    AppFixture app(true);
    AppDelegate& delegate = app.launch();
    std::vector<QPointer<QWidget>> earlier;
    for (Step page : {Step::connection, Step::confirm, Step::welcome, Step::installing}) {
        for (QWidget* element : delegate.surface()->elements())
            earlier.emplace_back(element);
        AppState state = delegate.state();
        state.page = page;
        delegate.show(state);
    }
    EXPECT_EQ(std::size_t(delegate.surface()->elements().size()), elementsOf(delegate).size());

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(std::all_of(earlier.begin(), earlier.end(), [](const auto& p) { return !p; }))
        << "elements of earlier screens outlive them";
    // Besides the elements, the surface holds only the focus ring.
    EXPECT_EQ(delegate.surface()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(),
              delegate.surface()->elements().size() + 1);
}

// What can be seen of the application after an action: its state and every call it made to the
// desktop and the preferences, the fixture's own temporary folder left out of every path.
struct World {
    AppState state;
    std::vector<std::string> opened;
    int printerSettingsOpened = 0;
    std::vector<Alert> alerts;
    std::vector<int> terminations;
    std::size_t timers = 0;
    std::optional<InfoValue> storedChoice;

    bool operator==(const World&) const = default;
};

void PrintTo(const World& world, std::ostream* out) {
    const AppState& s = world.state;
    *out << "step " << indexOf(s.page) << ", tab " << indexOf(s.tab) << ", connection "
         << indexOf(s.connection) << ", message " << int(s.message.id) << ", watching "
         << s.questions.watch << "; opened " << world.opened.size() << ", printer settings "
         << world.printerSettingsOpened << ", alerts " << world.alerts.size() << ", terminations "
         << world.terminations.size() << ", timers " << world.timers << ", choice stored "
         << world.storedChoice.has_value();
}

World worldOf(AppFixture& app) {
    // An alert is shown from the main loop, after the action that asked for it.
    app.desktop.runMainThreadWork();
    const std::string folder = app.folder.path().string();
    auto inFolder = [&folder](const std::string& path) {
        return path.starts_with(folder) ? path.substr(folder.size()) : path;
    };
    World world;
    world.state = app.delegate().state();
    world.printerSettingsOpened = app.desktop.printerSettingsOpened;
    world.alerts = app.desktop.alerts;
    world.terminations = app.desktop.terminations;
    world.timers = app.desktop.timers.size();
    world.storedChoice = app.preferences->objectForKey(connectionChoiceKey);
    world.state.location = inFolder(world.state.location.string());
    for (const std::string& url : app.desktop.openedURLs)
        world.opened.push_back(inFolder(url));
    return world;
}

// A control of a screen: the widget's name and the action that its element says it sends.
struct Control {
    std::string widget;
    Action action;
};

// Every control on the screen, each choice of a group but the chosen one (choosing it again
// changes nothing that could be seen).
std::vector<Control> controlsOf(const std::vector<Element>& elements) {
    std::vector<Control> controls;
    for (const Element& element : elements) {
        if (element.action)
            controls.push_back({element.key, *element.action});
        for (std::size_t i = 0; i < element.choiceActions.size(); ++i) {
            if (std::int64_t(i) != element.selected)
                controls.push_back(
                    {element.key + "." + std::to_string(i), element.choiceActions[i]});
        }
    }
    return controls;
}

// A click on each button, radio button and tab segment of every screen does what dispatching
// its element's action does: the click reaches the delegate's loop as that action.
TEST(Dispatch, AClickOnEveryControlOfEveryScreenIsItsElementsAction) {
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        std::vector<Control> controls;
        {
            AppFixture app(screen.installer);
            controls = controlsOf(elementsOf(launchOn(app, screen)));
        }
        ASSERT_FALSE(controls.empty());
        for (const Control& control : controls) {
            SCOPED_TRACE(control.widget);
            AppFixture clicking(screen.installer);
            AppDelegate& delegate = launchOn(clicking, screen);
            const World before = worldOf(clicking);
            click(delegate.surface()->findChild<QAbstractButton*>(qt(control.widget)));

            AppFixture dispatching(screen.installer);
            launchOn(dispatching, screen).dispatch(control.action);
            // A choice is stored off the main thread: the two are compared once both answers
            // have come back.
            World afterClick;
            World afterDispatch;
            waitFor([&] {
                afterClick = worldOf(clicking);
                afterDispatch = worldOf(dispatching);
                return afterClick == afterDispatch;
            });

            EXPECT_NE(afterDispatch, before) << "the action changes nothing to compare";
            EXPECT_EQ(afterClick, afterDispatch);
        }
    }
}

} // namespace
} // namespace kalderis::test
