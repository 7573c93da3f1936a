// The screens in English: every text fits the frame that the Chinese one has, drawn by the widget
// kit with the program's own font, and the English pictures are the committed ones.
#include "desktop/kit_widgets.h"
#include "desktop/segmented_control.h"
#include "desktop/surface.h"
#include "desktop/widget_kit.h"
#include "screens/screens.h"
#include "support/bundle_fixture.h"
#include "support/pixels.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

#include <QFontMetrics>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kalderis::test {
namespace {

namespace fs = std::filesystem;
using texts::Language;
using texts::TextId;

// One row of the table that the fit test walks. The state carries no identity: the test fills it
// in for the language under test, so the same rows serve Chinese and English. Rows are written as
// plain aggregates, so the order of the fields matters.
struct State {
    std::string name;
    bool installer;
    AppState state;
    // Where the tool's bundle is said to lie, handed to render() beside the state. Rows that give
    // three values get this short path; one row gives a long one to strain the layout.
    std::string location = "/Applications/KALDERIS R460.app";
};

// Every step and tab, with every line it can hold and every connection it can name.
std::vector<State> everyState() {
    // The loops below make 3 connections × (5 steps + 3 further screens) = 24 rows; the 7 added
    // after them bring the table to 31.
    std::vector<State> states;
    for (Connection connection : {Connection::usb, Connection::network, Connection::later}) {
        const std::string named = "connection " + std::to_string(indexOf(connection));
        for (Step step :
             {Step::welcome, Step::connection, Step::confirm, Step::installing, Step::done})
            states.push_back({"step " + std::to_string(indexOf(step)) + ", " + named,
                              true,
                              {.page = step, .connection = connection}});
        states.push_back(
            {"already installed, " + named,
             true,
             {.page = Step::done, .connection = connection, .alreadyInstalled = true}});
        // The message's argument is looked up by the same index as the row's connection, so the
        // line names the connection that the state holds, and each name's length is tried in it.
        states.push_back(
            {"choice not stored, " + named,
             true,
             {.page = Step::done,
              .connection = connection,
              .message = {texts::MessageId::choiceNotStored,
                          {},
                          {{"connection", texts::connectionNames[indexOf(connection)]}}}}});
        states.push_back({"device information, " + named,
                          false,
                          {.connection = connection, .tab = Tab::device}});
    }
    states.push_back({"package not opened",
                      true,
                      {.page = Step::installing, .message = {texts::MessageId::packageNotOpened}}});
    // The row with no message is kept beside the two with one, so the tab is measured with its
    // line empty as well.
    for (texts::MessageId line :
         {texts::MessageId::none, texts::MessageId::saved, texts::MessageId::notSaved})
        states.push_back({"connection settings, line " + std::to_string(int(line)),
                          false,
                          {.tab = Tab::connection, .message = {line}}});
    states.push_back({"software information", false, {.tab = Tab::software}});
    // A copy of a person's own, under a home folder with a long name.
    states.push_back({"software information in a home folder",
                      false,
                      {.tab = Tab::software},
                      "/home/margaret.hamilton-smythe/Applications/KALDERIS R460.app"});
    states.push_back(
        {"moved to the Trash",
         false,
         {.tab = Tab::software,
          .message = {texts::MessageId::movedToTrash, {{"item", "KALDERIS R460.app"}}}}});
    return states;
}

// What a control needs to show its title on one line, against the room it has.
void expectFitsOneLine(const QAbstractButton& control, const char* what) {
    SCOPED_TRACE(what);
    // A title broken over two lines could be narrow enough to pass the width check below, so a
    // line break is refused first.
    EXPECT_FALSE(control.text().contains('\n')) << control.text().toStdString();
    // The size hint is the width that the control asks for with its font and title; its actual
    // width comes from the frame it was placed in. An exact fit passes.
    EXPECT_LE(control.sizeHint().width(), control.width()) << control.text().toStdString();
}

class Fits : public ::testing::TestWithParam<Language> {};

TEST_P(Fits, EveryTextOfEveryScreenFitsItsFrameUncut) {
    // Misfits are reported with EXPECT, so one run lists them across the whole table; the traces
    // name the row and the element.
    for (const State& row : everyState()) {
        SCOPED_TRACE(row.name);
        // The language is set by hand after identityOf(), so the parameter decides it and not the
        // machine that runs the test.
        Identity identity = identityOf("R460", row.installer, nullptr);
        identity.language = GetParam();
        AppState state = row.state;
        // render() takes the identity both inside the state and on its own, so the two are kept
        // the same here.
        state.identity = identity;
        QWidget window;
        auto* surface = new Surface(&window);
        window.show();
        for (const Element& element : render({state, identity, row.location})) {
            SCOPED_TRACE(element.key);
            // The elements are placed directly, without an AppDelegate, and the action handler
            // does nothing: only the layout is under test.
            QWidget* widget = place(element, surface, [](const Action&) {});
            ASSERT_NE(widget, nullptr);
            if (auto* label = qobject_cast<SurfaceLabel*>(widget)) {
                // A label taller than its frame (or one line, in a lower frame) is cut, and tells a
                // reader the whole text as its description.
                EXPECT_TRUE(label->accessibleDescription().isEmpty())
                    << label->fullText().toStdString();
                // An ellipsis counts as a cut only when the full text does not end in one itself.
                // A line such as "等待系统安装程序完成文件安装…" may therefore keep its own.
                EXPECT_FALSE(label->text().endsWith(QChar(0x2026)) &&
                             !label->fullText().endsWith(QChar(0x2026)));
                // No word is broken inside: each fits the width on its own. A path may be broken
                // anywhere.
                const QFontMetrics metrics(label->font());
                for (const QString& word : label->fullText().split(
                         QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
                    // The split is at white space, so of
                    // "/home/margaret.hamilton-smythe/Applications/KALDERIS R460.app" the part up
                    // to "KALDERIS" is passed over for its slashes, while "R460.app" is still
                    // measured. Chinese text without spaces counts as one word up to the next line
                    // break.
                    if (!word.contains('/')) {
                        EXPECT_LE(metrics.horizontalAdvance(word), label->width())
                            << word.toStdString();
                    }
                }
            } else if (auto* tabs = qobject_cast<SegmentedControl*>(widget)) {
                ASSERT_EQ(tabs->segmentCount(), 3);
                for (int index = 0; index < tabs->segmentCount(); ++index)
                    expectFitsOneLine(*tabs->segment(index), "segment");
            } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
                expectFitsOneLine(*button, "button");
            } else if (element.kind == ElementKind::radioGroup) {
                // The group is recognised by its element kind, and its buttons are found as
                // children: one for each of the three connections. Stopping on another count keeps
                // an empty group from passing unmeasured.
                const QList<QRadioButton*> radios = widget->findChildren<QRadioButton*>();
                ASSERT_EQ(radios.size(), 3);
                for (const QRadioButton* radio : radios) {
                    expectFitsOneLine(*radio, "radio button");
                    EXPECT_LE(radio->geometry().right(), widget->width());
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, Fits,
                         ::testing::Values(Language::chinese, Language::english),
                         [](const ::testing::TestParamInfo<Language>& language) {
                             // The name becomes part of the test's name, where GoogleTest takes
                             // only ASCII letters, digits and underscores.
                             return language.param == Language::english ? "English" : "Chinese";
                         });

// The English screens are committed beside the Chinese ones, made with `screen-gallery
// docs/screens/en en`; a change of their look shows here.
TEST(EnglishPreview, EveryScreenIsDrawnAsItsCommittedPicture) {
    TempFolder drawn;
    // The gallery runs as a process of its own on Qt's offscreen platform, so it needs no display,
    // and it writes into a fresh folder that holds nothing but this run's pictures.
    const ProcessResult run =
        runProcess(KALDERIS_SCREEN_GALLERY, {drawn.path().string(), "en"},
                   {{"QT_QPA_PLATFORM", "offscreen"}}, drawn.path(), std::chrono::seconds(60));
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    const fs::path committed = fs::path(KALDERIS_COMMITTED_SCREENS) / "en";
    std::size_t compared = 0;
    for (const auto& entry : fs::directory_iterator(drawn.path())) {
        SCOPED_TRACE(entry.path().filename().string());
        // Both pictures are brought to one pixel format, so a difference in how the PNG files
        // store their colours does not count as a change of look.
        const QImage got = QImage(QString::fromStdString(entry.path().string()))
                               .convertToFormat(QImage::Format_ARGB32);
        const QImage want =
            QImage(QString::fromStdString((committed / entry.path().filename()).string()))
                .convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(want.isNull()) << "no committed picture of this screen";
        EXPECT_EQ(differingPixels(got, want), 0);
        ++compared;
    }
    // The loop has already found a committed partner for each drawn picture, so equal counts mean
    // that no committed one is left undrawn. Any other file put in that folder is counted too and
    // fails this.
    EXPECT_EQ(compared, std::size_t(std::distance(fs::directory_iterator(committed),
                                                  fs::directory_iterator())))
        << "every committed picture is of a screen the gallery draws";
    // The fixed number catches a screen that vanished from both sides, where the two counts would
    // still agree.
    EXPECT_EQ(compared, 8u);
}

// A release engineer's --render-preview draws in the language the environment asks for, as
// gettext reads it; the C locale ignores LANGUAGE.
TEST(EnglishPreview, RenderPreviewDrawsInTheLanguageOfTheEnvironment) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> locale;
        // Where the committed picture lies: beside the Chinese ones, or in "en".
        const char* folder;
    };
    // LANGUAGE goes before LANG, and the first entry of its list wins: "zh_CN:en" gives Chinese
    // even under an English LANG. C.UTF-8 is not the plain C locale, so LANGUAGE still counts
    // there. The folder "." is the committed folder itself, where the Chinese pictures lie.
    const Row rows[] = {
        {"LANGUAGE=en", {{"LANGUAGE", "en"}, {"LANG", "de_DE.UTF-8"}}, "en"},
        {"LANG=en_GB.UTF-8", {{"LANG", "en_GB.UTF-8"}}, "en"},
        {"LANGUAGE=en on a build server", {{"LANGUAGE", "en"}, {"LANG", "C.UTF-8"}}, "en"},
        {"LANGUAGE=en in the C locale", {{"LANGUAGE", "en"}, {"LANG", "C"}}, "."},
        {"LANGUAGE=zh_CN:en", {{"LANGUAGE", "zh_CN:en"}, {"LANG", "en_US.UTF-8"}}, "."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const bool installer : {true, false}) {
            // Each run gets an empty home and configuration folder, so preferences stored by the
            // person running the test cannot change the picture.
            TempFolder home;
            fs::create_directories(home / "config");
            std::map<std::string, std::string> environment = row.locale;
            environment.insert({{"HOME", home.path().string()},
                                {"XDG_CONFIG_HOME", (home / "config").string()},
                                {"XDG_RUNTIME_DIR", home.path().string()}});
            const fs::path png = home / "preview.png";
            const fs::path bundle = installer ? builtInstallerBundle() : builtDeviceBundle();
            // The last list names variables of the surrounding session that could sway the result:
            // a display, a Qt platform or scale, or a locale other than the row's.
            const ProcessResult run =
                runProcess(bundle / "Contents/MacOS/kalderis", {"--render-preview", png.string()},
                           environment, home.path(), std::chrono::seconds(30),
                           {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR",
                            "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
            ASSERT_EQ(run.exitStatus, 0) << run.standardError;
            const std::string folder = *row.folder ? row.folder : "en";
            // The preview is held against the first screen of its bundle. The plain C row, for
            // instance, compares the installer with "./installer-0-welcome.png", the Chinese
            // picture, although it asks for English.
            const fs::path committed =
                fs::path(KALDERIS_COMMITTED_SCREENS) / folder /
                (installer ? "installer-0-welcome.png" : "device-0-information.png");
            const QImage want = QImage(QString::fromStdString(committed.string()))
                                    .convertToFormat(QImage::Format_ARGB32);
            const QImage got =
                QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_ARGB32);
            ASSERT_FALSE(want.isNull());
            EXPECT_EQ(differingPixels(got, want), 0) << committed;
        }
    }
}

} // namespace
} // namespace kalderis::test
