// The program's own fonts draw every text of every screen with exactly the pixels of the system
// font they were made from, and leave any character they lack to the system font.
#include "drawing/own_fonts.h"
#include "drawing/palette.h"
#include "support/app_fixture.h"
#include "support/pixels.h"

#include <QFontInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRawFont>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kalderis::test {
namespace {

struct Screen {
    const char* name;
    bool installer;
    std::function<void(AppState&)> state;
};

// Every screen of both personalities, with every text that a state can put on it.
const std::vector<Screen> screens = {
    {"installer step 0", true, [](AppState& s) { s.page = Step::welcome; }},
    {"installer step 1", true, [](AppState& s) { s.page = Step::connection; }},
    {"installer step 2, USB", true,
     [](AppState& s) {
         s.page = Step::confirm;
         s.connection = Connection::usb;
     }},
    {"installer step 2, network", true,
     [](AppState& s) {
         s.page = Step::confirm;
         s.connection = Connection::network;
     }},
    {"installer step 2, later", true, [](AppState& s) { s.page = Step::confirm; }},
    {"installer step 3", true, [](AppState& s) { s.page = Step::installing; }},
    {"installer step 3, package error", true,
     [](AppState& s) {
         s.page = Step::installing;
         s.message = {texts::MessageId::packageNotOpened};
     }},
    {"installer step 4", true, [](AppState& s) { s.page = Step::done; }},
    {"installer step 4, choice not stored", true,
     [](AppState& s) {
         s.page = Step::done;
         s.message = {texts::MessageId::choiceNotStored,
                      {},
                      {{"connection", texts::TextId::connectionNetwork}}};
     }},
    {"installer step 4, already installed", true,
     [](AppState& s) {
         s.page = Step::done;
         s.alreadyInstalled = true;
     }},
    {"device tab 0", false, [](AppState& s) { s.tab = Tab::device; }},
    {"device tab 1", false, [](AppState& s) { s.tab = Tab::connection; }},
    {"device tab 1, saved", false,
     [](AppState& s) {
         s.tab = Tab::connection;
         s.message = {texts::MessageId::saved};
     }},
    {"device tab 1, not saved", false,
     [](AppState& s) {
         s.tab = Tab::connection;
         s.message = {texts::MessageId::notSaved};
     }},
    {"device tab 2", false, [](AppState& s) { s.tab = Tab::software; }},
};

const QString ownFamily = QString::fromLatin1(fonts::family);
const QString systemFamily = QString::fromLatin1(fonts::systemFamily);

// The font with one family and no other font to fill in for a missing character.
QFont alone(QFont font, const QString& family) {
    font.setFamilies({family});
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

QString textOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (qobject_cast<QMenu*>(widget) || qobject_cast<QMenuBar*>(widget)) {
        QStringList titles;
        for (QAction* action : widget->actions())
            titles << action->text();
        return titles.join(' ');
    }
    return QString();
}

// Draws the widget as the program does, with the program's own font alone and with the system
// font alone, at one and two pixels per point; all three must be the same pixels.
void expectDrawnAsTheSystemFont(QWidget* widget) {
    const QString text = textOf(widget);
    SCOPED_TRACE(widget->metaObject()->className() + (" \"" + text.toStdString()) + "\"");
    ASSERT_FALSE(text.isEmpty());
    const QFont font = widget->font();
    EXPECT_EQ(QFontInfo(font).family(), ownFamily);
    for (qreal scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const QImage drawn = picture(widget, scale);
        widget->setFont(alone(font, ownFamily));
        const QImage own = picture(widget, scale);
        widget->setFont(alone(font, systemFamily));
        const QImage system = picture(widget, scale);
        widget->setFont(font);
        EXPECT_EQ(differingPixels(drawn, system), 0);
        EXPECT_EQ(differingPixels(own, system), 0);
    }
}

TEST(OwnFonts, EveryTextOfEveryScreenIsDrawnAsTheSystemFont) {
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        AppFixture fixture(screen.installer);
        AppDelegate& delegate = fixture.launch();
        AppState state = delegate.state();
        screen.state(state);
        delegate.show(state);
        for (QWidget* element : fixture.elements()) {
            QList<QWidget*> widgets = element->findChildren<QWidget*>();
            widgets.prepend(element);
            for (QWidget* widget : widgets) {
                if (!textOf(widget).isEmpty())
                    expectDrawnAsTheSystemFont(widget);
            }
        }
    }
}

TEST(OwnFonts, EveryMenuIsDrawnAsTheSystemFont) {
    for (bool installer : {true, false}) {
        SCOPED_TRACE(installer ? "installer" : "device settings tool");
        AppFixture fixture(installer);
        QMenuBar* bar = fixture.launch().window()->menuBar();
        expectDrawnAsTheSystemFont(bar);
        for (QMenu* menu : bar->findChildren<QMenu*>()) {
            menu->ensurePolished();
            menu->resize(menu->sizeHint());
            expectDrawnAsTheSystemFont(menu);
        }
    }
}

TEST(OwnFonts, CharactersOutsideThemComeFromTheSystemFont) {
    // A path or a name from outside the program: ideographs, kana, Hangul, Greek and Cyrillic
    // that no text of the program uses, beside characters of the program's own fonts.
    const QString text = QStringLiteral("/Users/龘鑫 麒麟/アイウ 한국/Ωμέγα Жук/café");
    for (QFont::Weight weight : {QFont::Normal, QFont::DemiBold, QFont::Bold}) {
        SCOPED_TRACE(weight);
        QFont font = palette::systemFont(15, weight);
        QRawFont own = QRawFont::fromFont(alone(font, ownFamily));
        for (QChar character : QStringLiteral("龘鑫麒麟アイウ한국ΩμέγαЖук")) {
            EXPECT_FALSE(own.supportsCharacter(character)) << QString(character).toStdString();
        }
        QLabel label(text);
        label.setFont(font);
        label.resize(label.sizeHint());
        const QImage drawn = picture(&label, 1);
        QFont system = font;
        system.setFamilies({systemFamily});
        label.setFont(system);
        EXPECT_EQ(differingPixels(drawn, picture(&label, 1)), 0);
    }
}

} // namespace
} // namespace kalderis::test
