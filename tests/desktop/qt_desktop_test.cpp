#include "platform/linux/menu_entry.h"
#include "platform/qt/qt_desktop.h"
#include "support/bundle_fixture.h"
#include "support/open_gate.h"
#include "support/temp_folder.h"
#include "support/trash_home.h"
#include "support/wait_for.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace kalderis::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The time limit of the tests that hold a move past it.
constexpr auto timeLimit = 100ms;

// Handles events until the time limit is well past, its timer delivered.
void passTheTimeLimit() {
    const auto past = std::chrono::steady_clock::now() + 3 * timeLimit;
    waitFor([&] { return std::chrono::steady_clock::now() >= past; });
}

// A script that writes its arguments, one a line, to `record`.
fs::path writeRecordingScript(const fs::path& script, const fs::path& record) {
    writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part'\nmv '" +
                          record.string() + ".part' '" + record.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// What the message box showed that a BoxAnswer answered.
struct SeenBox {
    QString text;
    QString informativeText;
    qsizetype buttons = 0;
    // `press` left the box open and the test closed it.
    bool leftOpen = false;
};

// Answers the next message box from the event loop that shows it: records what it shows and hands
// it to `press`. A box that `press` leaves open, or any box still open after a few seconds without
// one being found, is rejected, so that a failing test ends with its assertions after runAlert
// returns instead of waiting in the box's event loop for ever.
class BoxAnswer {
  public:
    explicit BoxAnswer(std::function<void(QMessageBox&)> press)
        : press_(std::move(press)), deadline_(std::chrono::steady_clock::now() + 5s) {
        QObject::connect(&poll_, &QTimer::timeout, [this] { look(); });
        poll_.start(10);
    }

    std::optional<SeenBox> seen;

  private:
    void look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box) {
            poll_.stop();
            seen = SeenBox{box->text(), box->informativeText(), box->buttons().size()};
            press_(*box);
            seen->leftOpen = box->isVisible();
            if (seen->leftOpen)
                box->reject();
        } else if (std::chrono::steady_clock::now() > deadline_) {
            poll_.stop();
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* open = qobject_cast<QMessageBox*>(widget); open && open->isVisible())
                    open->reject();
            }
        }
    }

    std::function<void(QMessageBox&)> press_;
    std::chrono::steady_clock::time_point deadline_;
    QTimer poll_;
};

TEST(QtDesktopOpen, StartsTheExecutableOfABundle) {
    TempFolder folder;
    fs::path app = folder / "Tool.app";
    BundleSpec spec;
    spec.info = standardInfo("R460", false);
    fs::path executable = writeBundle(app, spec);
    writeRecordingScript(executable, folder / "started");

    QtDesktop desktop(QtDesktopSettings{});
    EXPECT_TRUE(desktop.openURL(app.string()));
    EXPECT_TRUE(waitFor([&] { return fs::exists(folder / "started"); }));
}

TEST(QtDesktopOpen, AnswersFalseForWhatItCannotOpen) {
    TempFolder folder;
    fs::create_directories(folder / "Plain folder");
    fs::path withoutExecutable = folder / "Broken.app";
    BundleSpec spec;
    spec.info = standardInfo("R460", false);
    spec.info.erase("CFBundleExecutable");
    writeBundle(withoutExecutable, spec);
    writeFile(folder / "Driver.pkg", "package");

    QtDesktopSettings settings;
    settings.packageInstaller = folder / "no-such-installer";
    settings.printerSettingsCommands = {{"kalderis-no-such-printer-settings"}};
    QtDesktop desktop(settings);
    const std::string cannotOpen[] = {
        (folder / "Missing.app").string(),  withoutExecutable.string(),
        (folder / "Plain folder").string(), (folder / "Missing.pkg").string(),
        (folder / "Driver.pkg").string(),   "relative/Tool.app",
        "https://example.invalid/",
    };
    for (const std::string& url : cannotOpen)
        EXPECT_FALSE(desktop.openURL(url)) << url;
    EXPECT_FALSE(desktop.openPrinterSettings());
}

TEST(QtDesktopOpen, HandsAPackageToThePackageInstallerWithTheApplicationsFolder) {
    TempFolder folder;
    writeFile(folder / "Driver.pkg", "package");
    QtDesktopSettings settings;
    settings.applicationsFolder = folder / "Applications";
    settings.packageInstaller =
        writeRecordingScript(folder / "package-installer", folder / "arguments");
    settings.packageInstallerArguments = {"--confirm"};
    QtDesktop desktop(settings);

    EXPECT_TRUE(desktop.openURL((folder / "Driver.pkg").string()));
    EXPECT_FALSE(fs::exists(folder / "Applications")) << "the package installer's business";
    ASSERT_TRUE(waitFor([&] { return fs::exists(folder / "arguments"); }));
    EXPECT_EQ(readFile(folder / "arguments"), "--confirm\n--target\n" +
                                                  (folder / "Applications").string() + "\n" +
                                                  (folder / "Driver.pkg").string() + "\n");
}

TEST(QtDesktopOpen, StartsTheFirstPrinterSettingsProgramThatIsInstalled) {
    TempFolder folder;
    QtDesktopSettings settings;
    settings.printerSettingsCommands = {
        {"kalderis-no-such-printer-settings"},
        {writeRecordingScript(folder / "printers", folder / "arguments").string(), "printers"}};
    QtDesktop desktop(settings);
    EXPECT_TRUE(desktop.openPrinterSettings());
    ASSERT_TRUE(waitFor([&] { return fs::exists(folder / "arguments"); }));
    EXPECT_EQ(readFile(folder / "arguments"), "printers\n");
}

TEST(QtDesktopAlert, AnswersTheResponseCodeOfTheChosenButton) {
    QtDesktop desktop(QtDesktopSettings{});
    for (int chosen : {0, 1}) {
        SCOPED_TRACE(chosen);
        BoxAnswer answer([chosen](QMessageBox& box) {
            for (QAbstractButton* button : box.buttons()) {
                if (button->text() == (chosen == 0 ? "取消" : "卸载"))
                    button->click();
            }
        });
        int response = desktop.runAlert(
            {"卸载 KALDERIS R460？", "设备软件将被移到废纸篓。", {"取消", "卸载"}});
        ASSERT_TRUE(answer.seen) << "no message box was shown";
        EXPECT_EQ(answer.seen->text, "卸载 KALDERIS R460？");
        EXPECT_EQ(answer.seen->informativeText, "设备软件将被移到废纸篓。");
        EXPECT_EQ(answer.seen->buttons, 2);
        EXPECT_FALSE(answer.seen->leftOpen) << "the chosen button was not found";
        EXPECT_EQ(response, firstButtonResponse + chosen);
    }
}

TEST(QtDesktopAlert, OneButtonIsAlsoTheAnswerToEscape) {
    QtDesktop desktop(QtDesktopSettings{});
    BoxAnswer answer([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_EQ(desktop.runAlert({"打开打印设置", "请打开系统设置，选择“打印机与扫描仪”。", {"好"}}),
              firstButtonResponse);
    ASSERT_TRUE(answer.seen) << "no message box was shown";
    EXPECT_EQ(answer.seen->buttons, 1);
    EXPECT_FALSE(answer.seen->leftOpen) << "escape did not close the box";
}

TEST(QtDesktopTimer, TicksRepeatedlyUntilInvalidated) {
    QtDesktop desktop(QtDesktopSettings{});
    int ticks = 0;
    auto timer = desktop.scheduleRepeatingTimer(0.01, [&] { ++ticks; });
    EXPECT_TRUE(timer->isValid());
    ASSERT_TRUE(waitFor([&] { return ticks >= 3; }));
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    const int afterInvalidate = ticks;
    // A timer of the same interval started afterwards: by its third tick the stopped one would
    // have ticked again.
    int witnessTicks = 0;
    auto witness = desktop.scheduleRepeatingTimer(0.01, [&] { ++witnessTicks; });
    ASSERT_TRUE(waitFor([&] { return witnessTicks >= 3; }));
    EXPECT_EQ(ticks, afterInvalidate);
}

TEST(QtDesktopMainThread, RunsWorkFromAnotherThreadOnTheMainThread) {
    QtDesktop desktop(QtDesktopSettings{});
    std::thread::id ranOn;
    std::thread([&] {
        desktop.runOnMainThread([&] { ranOn = std::this_thread::get_id(); });
    }).join();
    ASSERT_TRUE(waitFor([&] { return ranOn != std::thread::id(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// The Trash of the program's one home (GLib keeps the first home it sees), emptied for each test.
class QtDesktopTrash : public ::testing::Test {
  protected:
    // A device settings tool in the home, with its menu entry in menus(); answers the entry's
    // file.
    fs::path writeToolWithMenuEntry() {
        BundleSpec spec;
        spec.info = standardInfo("R460", false);
        writeBundle(tool, spec);
        const auto entry = menuEntryOf(tool);
        if (!entry || addToMenu(*entry, menus()) != std::nullopt)
            ADD_FAILURE() << "the tool's menu entry cannot be written";
        return menus() / "applications/com.kalderis.r460.center.desktop";
    }
    fs::path menus() const { return home.work() / "menus"; }

    // What one recycle answered, and when.
    struct Answer {
        std::optional<RecycleError> error;
        std::thread::id thread;
        // Whether the tool was still in its place when the answer came.
        bool toolInPlace = false;
    };
    // Starts recycling `items`; the answer lands in `answer`.
    void startRecycling(QtDesktop& desktop, std::vector<fs::path> items) {
        answer.reset();
        desktop.recycle(std::move(items), [this](std::optional<RecycleError> error) {
            answer = Answer{std::move(error), std::this_thread::get_id(), fs::exists(tool)};
        });
    }
    // Recycles `items`; whether the answer came.
    bool recycle(QtDesktop& desktop, std::vector<fs::path> items) {
        startRecycling(desktop, std::move(items));
        return waitFor([&] { return answer.has_value(); }, 30s);
    }

    TrashHome home;
    const fs::path tool = home.work() / "KALDERIS R460.app";
    std::optional<Answer> answer;
};

TEST_F(QtDesktopTrash, MovesAnItemToTheUsersTrashAndReportsOnTheMainThread) {
    // A space and a per cent sign, which the Trash record must escape.
    fs::path item = home.work() / "Tool 100%.app";
    writeFile(item / "Contents" / "Info.plist", "x");

    QtDesktop desktop(QtDesktopSettings{});
    ASSERT_TRUE(recycle(desktop, {item}));
    EXPECT_FALSE(answer->error) << answer->error->item;
    EXPECT_EQ(answer->thread, std::this_thread::get_id());
    EXPECT_FALSE(fs::exists(item));
    EXPECT_TRUE(fs::exists(home.trash() / "files" / "Tool 100%.app" / "Contents"));
    // The record GIO writes: the original path, escaped.
    const std::string record = readFile(home.trash() / "info" / "Tool 100%.app.trashinfo");
    EXPECT_TRUE(record.starts_with(
        "[Trash Info]\nPath=" +
        QUrl::toPercentEncoding(QString::fromStdString(item.string()), "/").toStdString() +
        "\nDeletionDate="))
        << record;

    ASSERT_TRUE(recycle(desktop, {home.work() / "Missing.app"}));
    EXPECT_EQ(answer->error, (RecycleError{RecycleError::Reason::refused, "Missing.app"}));
}

TEST_F(QtDesktopTrash, ATrashThatCannotBeMadeLeavesTheItemWhereItWas) {
    writeFile(home.trash(), "a file where the Trash would be");
    fs::path item = home.work() / "Tool.app";
    writeFile(item / "Contents" / "Info.plist", "kept");

    QtDesktop desktop(QtDesktopSettings{});
    ASSERT_TRUE(recycle(desktop, {item}));
    EXPECT_EQ(answer->error, (RecycleError{RecycleError::Reason::refused, "Tool.app"}));
    EXPECT_EQ(readFile(item / "Contents" / "Info.plist"), "kept");
    EXPECT_FALSE(fs::exists(fs::current_path() / "files" / "Tool.app"));
}

// Once the device settings tool is in the Trash, its menu entry and icon go too; a move that
// failed leaves them.
TEST_F(QtDesktopTrash, TheToolsMenuEntryGoesWithItsMoveToTheTrash) {
    for (const bool trashWorks : {true, false}) {
        SCOPED_TRACE(trashWorks ? "the move succeeds" : "the move fails");
        removeTree(home.data());
        if (!trashWorks)
            writeFile(home.trash(), "a file where the Trash would be");
        const fs::path desktopEntry = writeToolWithMenuEntry();
        ASSERT_TRUE(fs::exists(desktopEntry));

        QtDesktopSettings settings;
        settings.dataFolder = menus();
        QtDesktop desktop(settings);
        ASSERT_TRUE(recycle(desktop, {tool}));
        EXPECT_EQ(answer->error.has_value(), !trashWorks);
        EXPECT_EQ(fs::exists(desktopEntry), !trashWorks);
    }
}

// GLib looks at the cancellable only before a move begins. Two items: a gate on the Trash holds
// the first move under way past the time limit; the second, the tool, has not begun then. Once the
// gate lets go, the first move completes and the tool's is cancelled: the answer names the tool,
// which stays with its menu entry.
TEST_F(QtDesktopTrash, AtTheTimeLimitAMoveNotYetBegunIsCancelledAndTheToolKeepsItsMenuEntry) {
    const fs::path other = home.work() / "Other.app";
    writeFile(other / "Contents" / "Info.plist", "other");
    const fs::path desktopEntry = writeToolWithMenuEntry();
    fs::create_directories(home.trash() / "info");

    QtDesktopSettings settings;
    settings.dataFolder = menus();
    settings.trashTimeLimit = timeLimit;
    QtDesktop desktop(settings);
    OpenGate gate(home.trash() / "info");
    if (!gate.available())
        GTEST_SKIP() << "holding a move needs fanotify, and with it CAP_SYS_ADMIN";
    startRecycling(desktop, {other, tool});
    ASSERT_TRUE(waitFor([&] { return gate.holding(); })) << "the first move never began";
    passTheTimeLimit();
    gate.release();

    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->error, (RecycleError{RecycleError::Reason::tooSlow, "KALDERIS R460.app"}));
    EXPECT_FALSE(fs::exists(other)) << "the move under way at the time limit completed";
    EXPECT_TRUE(fs::is_regular_file(tool / "Contents" / "Info.plist"));
    EXPECT_TRUE(fs::exists(desktopEntry));
    EXPECT_FALSE(fs::exists(home.trash() / "files" / "KALDERIS R460.app"));
}

// The time limit falls while a gate on the Trash holds the tool's move: the move completes once
// the gate lets go, and is answered as what it is, a success, once it is over; the tool is in the
// Trash and its menu entry gone.
TEST_F(QtDesktopTrash, AMoveUnderWayAtTheTimeLimitCompletesAndIsAnsweredAsMoved) {
    const fs::path desktopEntry = writeToolWithMenuEntry();
    fs::create_directories(home.trash() / "info");

    QtDesktopSettings settings;
    settings.dataFolder = menus();
    settings.trashTimeLimit = timeLimit;
    QtDesktop desktop(settings);
    OpenGate gate(home.trash() / "info");
    if (!gate.available())
        GTEST_SKIP() << "holding a move needs fanotify, and with it CAP_SYS_ADMIN";
    startRecycling(desktop, {tool});
    ASSERT_TRUE(waitFor([&] { return gate.holding(); })) << "the move never began";
    passTheTimeLimit();
    gate.release();

    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->error) << "answered " << static_cast<int>(answer->error->reason);
    EXPECT_FALSE(answer->toolInPlace) << "answered before the move was over";
    EXPECT_TRUE(fs::exists(home.trash() / "files" / "KALDERIS R460.app" / "Contents"));
    EXPECT_FALSE(fs::exists(desktopEntry));
}

} // namespace
} // namespace kalderis::test
