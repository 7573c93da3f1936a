// update() as tables of (state, action) -> (state, effects): every change of the application and
// everything it asks of the world, with no folder, no platform and no window.
#include "core/update.h"

#include <gtest/gtest.h>

#include <functional>

namespace kalderis::test {
namespace {

using action::AlertKind;
using action::CopyCheck;
using effect::StoreFor;

const std::filesystem::path toolLocation = "/home/user/Downloads/KALDERIS R460.app";

// The starting point of the installer's rows: no question asked, no line shown, and the connection
// left at its default, later. The tests change copies of it and count question numbers from here,
// so the first question is 1.
AppState installerOn(Step page) {
    AppState state;
    state.identity = identityOf("R460", true, nullptr);
    state.page = page;
    return state;
}

// Location and identifier are those of an installed tool of this model, because a confirmed
// uninstall is carried out only when both fit; the uninstall test breaks them one at a time. The
// identity gets no Unicode mapping, which the ASCII model R460 does not need to be matched with
// r460.
AppState deviceOn(Tab tab) {
    AppState state;
    state.identity = identityOf("R460", false, nullptr);
    state.tab = tab;
    state.location = toolLocation;
    state.bundleIdentifier = "com.kalderis.r460.center";
    return state;
}

// `state` with the change applied.
AppState with(AppState state, const std::function<void(AppState&)>& change) {
    // The state came in by value, so the caller's own stays as it was. That lets a test build one
    // expected state from another, such as asked from network and answered from asked.
    change(state);
    return state;
}

// One transition: update applied to before must give after, and exactly these effects in this
// order. A row whose two states are the same and whose effects are empty says that the action is
// ignored, which is how late and repeated answers are written.
struct Row {
    const char* name;
    AppState before;
    Action action;
    AppState after;
    std::vector<Effect> effects;
};

void expectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Update result = update(row.before, row.action);
        EXPECT_TRUE(result.state == row.after);
        EXPECT_TRUE(result.effects == row.effects) << result.effects.size() << " effects";
    }
}

const texts::Message savedLine{texts::MessageId::saved};
const texts::Message packageLine{texts::MessageId::packageNotOpened};

// The moves are not symmetrical: next stops at the confirmation, since going further takes
// action::StartPackage, and on the last step it even goes back there. Previous takes the last step
// to the installing one and the confirmation to the connection, and stays on the welcome.
TEST(Update, NextAndPreviousMoveWithinTheFirstThreeStepsAndKeepTheStatusLine) {
    auto withLine = [](Step page) {
        return with(installerOn(page), [](AppState& s) { s.message = packageLine; });
    };
    expectRows({
        {"next from the welcome",
         installerOn(Step::welcome),
         action::Next{},
         installerOn(Step::connection),
         {}},
        {"next from the connection",
         installerOn(Step::connection),
         action::Next{},
         installerOn(Step::confirm),
         {}},
        {"next on the confirmation stays",
         installerOn(Step::confirm),
         action::Next{},
         installerOn(Step::confirm),
         {}},
        {"next from the last step goes back to the confirmation",
         installerOn(Step::done),
         action::Next{},
         installerOn(Step::confirm),
         {}},
        {"previous on the welcome stays",
         installerOn(Step::welcome),
         action::Previous{},
         installerOn(Step::welcome),
         {}},
        {"previous from the confirmation",
         installerOn(Step::confirm),
         action::Previous{},
         installerOn(Step::connection),
         {}},
        {"previous from the last step",
         installerOn(Step::done),
         action::Previous{},
         installerOn(Step::installing),
         {}},
        {"the line survives next",
         withLine(Step::welcome),
         action::Next{},
         withLine(Step::connection),
         {}},
        {"the line survives previous",
         withLine(Step::confirm),
         action::Previous{},
         withLine(Step::connection),
         {}},
    });
}

TEST(Update, ChoosingAConnectionOrATabEmptiesTheStatusLine) {
    // Starts with a line to lose. Choosing later here is choosing what is already chosen, yet the
    // line goes: the click itself empties it, not the change of value.
    const AppState saved =
        with(deviceOn(Tab::connection), [](AppState& s) { s.message = savedLine; });
    expectRows({
        {"another connection",
         saved,
         action::SelectConnection{Connection::usb},
         with(deviceOn(Tab::connection), [](AppState& s) { s.connection = Connection::usb; }),
         {}},
        {"the same connection",
         saved,
         action::SelectConnection{Connection::later},
         deviceOn(Tab::connection),
         {}},
        {"another tab", saved, action::SelectTab{Tab::software}, deviceOn(Tab::software), {}},
    });
}

TEST(Update, SaveStoresTheConnectionAndWordsWhatTheStoreAnswered) {
    const AppState network =
        with(deviceOn(Tab::connection), [](AppState& s) { s.connection = Connection::network; });
    // How a question is tracked, here and below: last is the highest number given out, and a slot
    // such as save holds the number still waited for, 0 when there is none. Save raises last from
    // 0 to 1 and puts 1 into the slot and into the effect; the answer brings the 1 back and is
    // matched against the slot. It then empties the slot but leaves last alone, so no later
    // question gets the same number.
    const AppState asked =
        with(network, [](AppState& s) { s.questions.last = s.questions.save = 1; });
    const AppState answered = with(asked, [](AppState& s) { s.questions.save = 0; });
    expectRows({
        {"save asks the store",
         network,
         action::Save{},
         asked,
         {effect::StorePreference{Connection::network, StoreFor::saveButton, 1}}},
        {"stored",
         asked,
         action::Saved{true, 1},
         with(answered, [](AppState& s) { s.message = savedLine; }),
         {}},
        {"refused",
         asked,
         action::Saved{false, 1},
         with(answered, [](AppState& s) { s.message = {texts::MessageId::notSaved}; }),
         {}},
    });
}

// The save runs off the main thread: a choice made before its answer comes must not get the
// line of a store that no longer matches what is shown.
TEST(Update, ASavesAnswerCountsOnlyWhileNothingWasChosenOrSavedSince) {
    const AppState saving = with(deviceOn(Tab::connection), [](AppState& s) {
        s.connection = Connection::network;
        s.questions.last = s.questions.save = 1;
    });
    // A new choice empties the slot, so the answer numbered 1 finds 0 there and changes nothing,
    // whether it says stored or refused.
    const AppState usb = with(saving, [](AppState& s) {
        s.connection = Connection::usb;
        s.questions.save = 0;
    });
    // Saving again overwrites the slot: from now on only the answer numbered 2 counts, and a
    // refusal of save 1 is not shown as one of save 2.
    const AppState savedAgain =
        with(saving, [](AppState& s) { s.questions.last = s.questions.save = 2; });
    expectRows({
        {"another connection makes the save moot",
         saving,
         action::SelectConnection{Connection::usb},
         usb,
         {}},
        {"the same connection clicked again too",
         saving,
         action::SelectConnection{Connection::network},
         with(saving, [](AppState& s) { s.questions.save = 0; }),
         {}},
        {"another tab",
         saving,
         action::SelectTab{Tab::software},
         with(saving,
              [](AppState& s) {
                  // The tab moves and the slot is emptied together, since a new tab empties the
                  // status line and a late answer would fill it again.
                  s.tab = Tab::software;
                  s.questions.save = 0;
              }),
         {}},
        {"the late answer after another connection", usb, action::Saved{true, 1}, usb, {}},
        {"a late failure after another connection", usb, action::Saved{false, 1}, usb, {}},
        {"saving again asks anew",
         saving,
         action::Save{},
         savedAgain,
         {effect::StorePreference{Connection::network, StoreFor::saveButton, 2}}},
        {"the older save's answer after a newer save",
         savedAgain,
         action::Saved{false, 1},
         savedAgain,
         {}},
        {"the newer save's answer",
         savedAgain,
         action::Saved{true, 2},
         with(savedAgain,
              [](AppState& s) {
                  s.questions.save = 0;
                  s.message = savedLine;
              }),
         {}},
        {"an answer counts once",
         with(usb, [](AppState& s) { s.message = savedLine; }),
         action::Saved{false, 1},
         with(usb, [](AppState& s) { s.message = savedLine; }),
         {}},
    });
}

TEST(Update, CloseEndsAndAboutShowsTheProductWithoutChangingAnything) {
    const Alert about{"KALDERIS R460", "设备软件\n版本 " KALDERIS_VERSION, {"好"}, true};
    // A wait in progress with a connection chosen. Closing has to give Terminate alone, with no
    // StorePreference, because the installer stores the choice only once a current copy is there.
    const AppState waiting = with(installerOn(Step::installing), [](AppState& s) {
        s.connection = Connection::usb;
        s.questions.last = s.questions.watch = 1;
        s.startedWithoutCurrentInstall = true;
    });
    const auto asked = [](AppState state) {
        return with(state, [](AppState& s) { s.questions.last = 1; });
    };
    expectRows({
        {"close",
         installerOn(Step::confirm),
         action::Close{},
         installerOn(Step::confirm),
         {effect::Terminate{0}}},
        {"close while waiting for the copy stores no choice",
         waiting,
         action::Close{},
         waiting,
         {effect::Terminate{0}}},
        {"about in the installer",
         installerOn(Step::connection),
         action::About{},
         asked(installerOn(Step::connection)),
         {effect::ShowAlert{about, AlertKind::about, 1}}},
        {"about in the device tool",
         deviceOn(Tab::device),
         action::About{},
         asked(deviceOn(Tab::device)),
         {effect::ShowAlert{about, AlertKind::about, 1}}},
        {"the about alert's answer",
         deviceOn(Tab::device),
         action::AlertAnswered{AlertKind::about, firstButtonResponse},
         deviceOn(Tab::device),
         {}},
    });
}

TEST(Update, InstallFinishesAtOnceForAnInstalledCopyAndOtherwiseOpensThePackageAndWatches) {
    const AppState confirm =
        with(installerOn(Step::confirm), [](AppState& s) { s.connection = Connection::usb; });
    const AppState checking =
        with(confirm, [](AppState& s) { s.questions.last = s.questions.install = 1; });
    // The watch is question 2, the package's opening 3.
    const AppState waiting = with(checking, [](AppState& s) {
        s.page = Step::installing;
        s.startedWithoutCurrentInstall = true;
        // Assigning the whole group also empties the install slot, since slots left out get their
        // default. Number 3 is the opening of the package and 2 the watch, although OpenPackage
        // comes before StartWatch among the effects.
        s.questions = {.last = 3, .package = 3, .watch = 2};
    });
    // The found copy drops the watch and the opening at once and takes number 4 for storing the
    // chosen connection. With the watch slot at 0, later ticks and late checks do nothing.
    const AppState installed = with(waiting, [](AppState& s) {
        s.page = Step::done;
        s.questions = {.last = 4, .choice = 4};
    });
    // No package and no watch were needed, so the store is question 2 right after the check, and
    // alreadyInstalled tells this way to the last step from the one through the wait.
    const AppState found = with(checking, [](AppState& s) {
        s.page = Step::done;
        s.alreadyInstalled = true;
        s.questions = {.last = 2, .choice = 2};
    });
    // The rows follow an install through both of its ways. A tick takes no number of its own but
    // sends the watch's, 2, so waiting stays the same state however often it checks, and the
    // answer to any of its checks may end the wait.
    expectRows({
        {"install checks the copy first",
         confirm,
         action::StartPackage{},
         checking,
         {effect::CheckCopy{CopyCheck::beforeInstall, 1}}},
        {"a current copy",
         checking,
         action::CopyChecked{CopyCheck::beforeInstall, true, 1},
         found,
         {effect::StorePreference{Connection::usb, StoreFor::installation, 2}}},
        {"no current copy",
         checking,
         action::CopyChecked{CopyCheck::beforeInstall, false, 1},
         waiting,
         {effect::OpenPackage{3}, effect::StartWatch{}}},
        {"a tick checks again",
         waiting,
         action::CheckInstalled{},
         waiting,
         {effect::CheckCopy{CopyCheck::whileWaiting, 2}}},
        {"the copy is not there yet",
         waiting,
         action::CopyChecked{CopyCheck::whileWaiting, false, 2},
         waiting,
         {}},
        {"the copy is there",
         waiting,
         action::CopyChecked{CopyCheck::whileWaiting, true, 2},
         installed,
         {effect::StopWatch{},
          effect::StorePreference{Connection::usb, StoreFor::installation, 4}}},
        {"a tick after the watch stopped", installed, action::CheckInstalled{}, installed, {}},
        {"an answer after the watch stopped",
         installed,
         action::CopyChecked{CopyCheck::whileWaiting, true, 2},
         installed,
         {}},
    });
}

// Install's check and the watch's checks count only for the press and the wait they belong to.
TEST(Update, ACheckOfTheCopyCountsOnlyForTheInstallOrTheWatchThatAskedForIt) {
    const AppState checking = with(installerOn(Step::confirm),
                                   [](AppState& s) { s.questions.last = s.questions.install = 1; });
    // A second press replaces the 1 in the slot by 2, so a yes to the first check no longer moves
    // the page; only the check asked last decides.
    const AppState pressedAgain =
        with(checking, [](AppState& s) { s.questions.last = s.questions.install = 2; });
    // Going back empties the install slot along with the change of page. Otherwise the answer that
    // there is no copy would open the package and jump to the installing step under a person who
    // had just left.
    const AppState steppedBack = with(checking, [](AppState& s) {
        s.page = Step::connection;
        s.questions.install = 0;
    });
    const AppState laterWatch = with(installerOn(Step::installing), [](AppState& s) {
        s.startedWithoutCurrentInstall = true;
        s.questions = {.last = 5, .watch = 5};
    });
    // Number and kind must both fit. In the last row the number 1 is the one Install waits for,
    // but the answer is a whileWaiting one and the watch slot is 0, so it is ignored.
    expectRows({
        {"install pressed again asks anew",
         checking,
         action::StartPackage{},
         pressedAgain,
         {effect::CheckCopy{CopyCheck::beforeInstall, 2}}},
        {"the first press's answer after the second",
         pressedAgain,
         action::CopyChecked{CopyCheck::beforeInstall, true, 1},
         pressedAgain,
         {}},
        {"stepping back leaves the check behind", checking, action::Previous{}, steppedBack, {}},
        {"the check answered after stepping back",
         steppedBack,
         action::CopyChecked{CopyCheck::beforeInstall, false, 1},
         steppedBack,
         {}},
        {"a check of an earlier watch",
         laterWatch,
         action::CopyChecked{CopyCheck::whileWaiting, true, 2},
         laterWatch,
         {}},
        {"a watch's check as Install's answer",
         checking,
         action::CopyChecked{CopyCheck::whileWaiting, true, 1},
         checking,
         {}},
    });
}

TEST(Update, AChoiceThatWasNotStoredIsSaidOnTheLastStep) {
    const AppState done = with(installerOn(Step::done), [](AppState& s) {
        s.connection = Connection::network;
        s.questions.last = s.questions.choice = 1;
    });
    const AppState answered = with(done, [](AppState& s) { s.questions.choice = 0; });
    // A choice made on the last step empties the slot, and asks for no new store.
    const AppState chosenSince =
        with(answered, [](AppState& s) { s.connection = Connection::usb; });
    expectRows({
        {"stored", done, action::ChoiceStored{true, 1}, answered, {}},
        {"not stored",
         done,
         action::ChoiceStored{false, 1},
         with(answered,
              [](AppState& s) {
                  s.message = {texts::MessageId::choiceNotStored,
                               {},
                               {{"connection", texts::TextId::connectionNetwork}}};
              }),
         {}},
        // Its line would name a connection other than the one stored.
        {"another connection makes the store moot",
         done,
         action::SelectConnection{Connection::usb},
         chosenSince,
         {}},
        {"the failure answered after another connection",
         chosenSince,
         action::ChoiceStored{false, 1},
         chosenSince,
         {}},
    });
}

TEST(Update, APackageThatDidNotOpenIsSaidUntilTheCopyAppears) {
    const AppState waiting = with(installerOn(Step::installing), [](AppState& s) {
        s.startedWithoutCurrentInstall = true;
        s.questions = {.last = 2, .package = 2, .watch = 1};
    });
    // The failure is said, and the wait goes on: the watch slot still holds 1, so a copy that
    // comes by another way is still noticed.
    const AppState failed = with(waiting, [](AppState& s) {
        s.message = packageLine;
        s.questions.package = 0;
    });
    // Built from failed, not from waiting: the line stays while the package is opened again, and
    // even after it has opened. The copy's appearance is what removes it.
    const AppState reopened =
        with(failed, [](AppState& s) { s.questions.last = s.questions.package = 3; });
    // Built from waiting, which has no line, so the row that starts from failed also shows that
    // finishing empties it. The package slot is 0 here, and a late failure of opening 2 finds
    // nothing to answer.
    const AppState installed = with(waiting, [](AppState& s) {
        s.page = Step::done;
        s.questions = {.last = 3, .choice = 3};
    });
    expectRows({
        {"the button opens the package again",
         failed,
         action::OpenPackage{},
         reopened,
         {effect::OpenPackage{3}}},
        {"not opened", waiting, action::PackageOpened{false, 2}, failed, {}},
        {"opened after a failure",
         reopened,
         action::PackageOpened{true, 3},
         with(reopened, [](AppState& s) { s.questions.package = 0; }),
         {}},
        {"an earlier opening's failure after the package was opened again",
         with(waiting, [](AppState& s) { s.questions.last = s.questions.package = 3; }),
         action::PackageOpened{false, 2},
         with(waiting, [](AppState& s) { s.questions.last = s.questions.package = 3; }),
         {}},
        {"a copy installed by other means still ends the wait, and the failure is history",
         failed,
         action::CopyChecked{CopyCheck::whileWaiting, true, 1},
         installed,
         {effect::StopWatch{},
          effect::StorePreference{Connection::later, StoreFor::installation, 3}}},
        {"the copy appears while the package is being opened",
         waiting,
         action::CopyChecked{CopyCheck::whileWaiting, true, 1},
         installed,
         {effect::StopWatch{},
          effect::StorePreference{Connection::later, StoreFor::installation, 3}}},
        // The finished step never shows the installing step's line.
        {"the opening's failure answered after the copy appeared",
         installed,
         action::PackageOpened{false, 2},
         installed,
         {}},
    });
}

// These answers are never moot: each reports what the system did for the person, which
// nothing chosen since undoes.
TEST(Update, TheSystemLinksEndOrExplainOnlyByWhatTheSystemAnswered) {
    const Alert printSettings{
        "打开打印设置", "请打开系统设置，选择“打印机与扫描仪”。", {"好"}, false};
    // These questions raise last but have no slot, so an answer is taken whatever was asked in
    // between. That is why only last differs between a state and the same state asked.
    const auto asked = [](AppState state, Question last) {
        return with(state, [last](AppState& s) { s.questions.last = last; });
    };
    const AppState done = installerOn(Step::done);
    // Another tab chosen and other questions asked since the settings were asked for.
    const AppState movedOn = asked(deviceOn(Tab::software), 3);
    // An alert made from an answer is a question of its own: with last at 1 it becomes 2, and in
    // the state that moved on, with last at 3, it becomes 4, although the answer it follows is
    // still numbered 1.
    expectRows({
        {"open the installed tool",
         done,
         action::OpenInstalled{},
         asked(done, 1),
         {effect::OpenInstalledCopy{1}}},
        {"the tool opened",
         asked(done, 1),
         action::InstalledOpened{true, 1},
         asked(done, 1),
         {effect::Terminate{0}}},
        {"the tool opened, answered after other questions",
         asked(done, 4),
         action::InstalledOpened{true, 1},
         asked(done, 4),
         {effect::Terminate{0}}},
        {"the tool did not open",
         asked(done, 1),
         action::InstalledOpened{false, 1},
         asked(done, 1),
         {}},
        {"open the printer settings",
         deviceOn(Tab::device),
         action::OpenSettings{},
         asked(deviceOn(Tab::device), 1),
         {effect::OpenPrinterSettings{1}}},
        {"the settings opened",
         asked(deviceOn(Tab::device), 1),
         action::PrinterSettingsOpened{true, 1},
         asked(deviceOn(Tab::device), 1),
         {}},
        {"the settings did not open",
         asked(deviceOn(Tab::device), 1),
         action::PrinterSettingsOpened{false, 1},
         asked(deviceOn(Tab::device), 2),
         {effect::ShowAlert{printSettings, AlertKind::printSettings, 2}}},
        {"the settings did not open, answered after another tab",
         movedOn,
         action::PrinterSettingsOpened{false, 1},
         asked(movedOn, 4),
         {effect::ShowAlert{printSettings, AlertKind::printSettings, 4}}},
    });
}

TEST(Update, UninstallAsksFirstAndMovesOnlyThisModelsRunningToolToTheTrash) {
    // Cancel comes first, so the first button leaves the tool in place and the second removes it.
    // The confirmed answer below relies on this order.
    const Alert question{
        "卸载 KALDERIS R460？", "设备软件将被移到废纸篓。", {"取消", "卸载"}, false};
    const Action confirmed =
        action::AlertAnswered{AlertKind::uninstallQuestion, secondButtonResponse, 1};
    const AppState tool = deviceOn(Tab::software);
    const AppState asked = with(tool, [](AppState& s) { s.questions.last = 1; });
    // The flag is what keeps the move from being asked for twice: a second confirmation while it
    // is set gives no Recycle. The move itself is question 2, after the alert's 1.
    const AppState removing = with(asked, [](AppState& s) {
        s.removing = true;
        s.questions.last = 2;
    });
    // What makes a confirmation is the alert's kind together with the button. The second button of
    // trashFailed moves nothing, and the number is not compared: the answer numbered 1 still
    // counts when last is already 2, and the move then becomes 3.
    expectRows({
        {"the question",
         tool,
         action::Uninstall{},
         asked,
         {effect::ShowAlert{question, AlertKind::uninstallQuestion, 1}}},
        {"cancelled",
         asked,
         action::AlertAnswered{AlertKind::uninstallQuestion, firstButtonResponse, 1},
         asked,
         {}},
        {"confirmed", asked, confirmed, removing, {effect::Recycle{toolLocation, 2}}},
        // A second question asked meanwhile does not make the first one's answer moot.
        {"confirmed after another question",
         with(tool, [](AppState& s) { s.questions.last = 2; }),
         confirmed,
         with(removing, [](AppState& s) { s.questions.last = 3; }),
         {effect::Recycle{toolLocation, 3}}},
        {"confirmed again while the move runs", removing, confirmed, removing, {}},
        {"the second button of another alert",
         tool,
         action::AlertAnswered{AlertKind::trashFailed, secondButtonResponse},
         tool,
         {}},
    });
    // Each change breaks one condition for the removal and leaves the others met: not the
    // installer, an identifier that is there and fits this model, and a location that is a bundle.
    // Each case gets the confirmed answer, not the first click, so the check has to be made right
    // where the Recycle would be given out.
    const std::vector<std::pair<const char*, std::function<void(AppState&)>>> notRemovable = {
        {"the installer", [](AppState& s) { s.identity.installerMode = true; }},
        {"another model's identifier",
         [](AppState& s) { s.bundleIdentifier = "com.kalderis.t580.center"; }},
        {"no identifier", [](AppState& s) { s.bundleIdentifier.reset(); }},
        {"not a bundle", [](AppState& s) { s.location = "/home/user/build"; }},
    };
    for (const auto& [name, change] : notRemovable) {
        const AppState state = with(tool, change);
        expectRows({{name, state, confirmed, state, {}}});
    }
}

TEST(Update, TheTrashsAnswerEndsTheToolOrIsWordedForTheUser) {
    using Reason = RecycleError::Reason;
    // Some rows below start from this state, with no move marked as running: their answers are
    // worded just the same.
    const AppState tool = deviceOn(Tab::software);
    // The answer ends the move, whatever it says: the user may try again after a failure.
    const AppState removing = with(tool, [](AppState& s) { s.removing = true; });
    // The whole explanation goes into the first text of the alert and the second stays empty. The
    // number is 1 because each failing row starts with last at 0.
    auto failed = [](const char* text) {
        return std::vector<Effect>{
            effect::ShowAlert{{text, "", {"好"}, false}, AlertKind::trashFailed, 1}};
    };
    // Whatever was asked since, the answer tells what became of the tool.
    const AppState told = with(tool, [](AppState& s) { s.questions.last = 1; });
    // A failure's text has up to three parts: which item could not be moved, the reason if the
    // error's kind has one to give, and the command if the error carries one. Refused alone gives
    // the first part; refused with "sudo rm -r x" adds the request to let an administrator run it
    // and, after a line break, the command itself.
    expectRows({
        // The tool says where it went, and ends once a screen reader has heard that.
        {"moved",
         removing,
         action::TrashAnswered{},
         with(tool,
              [](AppState& s) {
                  // The file's name is a plain value and goes into the first list, unlike a
                  // connection, whose text id goes into the second.
                  s.message = {texts::MessageId::movedToTrash, {{"item", "KALDERIS R460.app"}}};
              }),
         {effect::Terminate{0, true}}},
        {"refused", removing,
         action::TrashAnswered{RecycleError{Reason::refused, "KALDERIS R460.app"}}, told,
         failed("“KALDERIS R460.app”无法移到废纸篓。")},
        {"too slow", removing,
         action::TrashAnswered{RecycleError{Reason::tooSlow, "KALDERIS R460.app"}}, told,
         failed("“KALDERIS R460.app”无法移到废纸篓：移动没有在限定时间内完成。")},
        {"no Trash service", tool,
         action::TrashAnswered{RecycleError{Reason::noTrashService, "KALDERIS R460.app"}}, told,
         failed("“KALDERIS R460.app”无法移到废纸篓。\n无法使用系统的废纸篓服务。")},
        {"no home folder", tool,
         action::TrashAnswered{RecycleError{Reason::noHomeFolder, "KALDERIS R460.app"}}, told,
         failed("“KALDERIS R460.app”无法移到废纸篓。\n无法使用废纸篓：找不到用户的主文件夹。")},
        // Where only an administrator may move it: why, and the command that finishes the job.
        {"consent dismissed", removing,
         action::TrashAnswered{RecycleError{Reason::consentRefused, "KALDERIS R460.app"}}, told,
         failed("“KALDERIS "
                "R460.app”无法移到废纸篓。\n没有获得管理员授权，它仍在原来的位置，没有任何改动。")},
        {"not authorized", removing,
         action::TrashAnswered{RecycleError{Reason::notAuthorized, "KALDERIS R460.app",
                                            "pkexec '/A/KALDERIS R460.app/remove'"}},
         told,
         failed(
             "“KALDERIS R460.app”无法移到废纸篓。\n没有获得管理员授权（授权被拒绝，或者没有可以询问"
             "密码的程序），它仍在原来的位置。请安装 polkit 身份验证代理后重试，或者在终端中运行"
             "：\npkexec '/A/KALDERIS R460.app/remove'")},
        {"refused with a command", removing,
         action::TrashAnswered{RecycleError{Reason::refused, "KALDERIS R460.app", "sudo rm -r x"}},
         told, failed("“KALDERIS R460.app”无法移到废纸篓。请管理员运行：\nsudo rm -r x")},
    });
}

// What an action words itself (an alert, its buttons, a reason and its command, a status line's
// connection) is in the language fixed at launch.
TEST(Update, InEnglishEveryAlertAndLineIsInEnglish) {
    // The language is read from the identity inside the state, so the rows need no setting outside
    // it.
    const auto english = [](AppState state) {
        state.identity.language = texts::Language::english;
        return state;
    };
    const AppState tool = english(deviceOn(Tab::software));
    const AppState told = with(tool, [](AppState& s) { s.questions.last = 1; });
    const AppState stored = english(with(installerOn(Step::done), [](AppState& s) {
        s.connection = Connection::usb;
        s.questions.last = 1;
        s.questions.choice = 1;
    }));
    expectRows({
        {"uninstall",
         tool,
         action::Uninstall{},
         told,
         {effect::ShowAlert{{"Uninstall KALDERIS R460?",
                             "The device software will be moved to the Trash.",
                             {"Cancel", "Uninstall"}},
                            AlertKind::uninstallQuestion,
                            1}}},
        {"about",
         tool,
         action::About{},
         told,
         {effect::ShowAlert{
             {"KALDERIS R460", "Device software\nVersion " KALDERIS_VERSION, {"OK"}, true},
             AlertKind::about,
             1}}},
        {"not moved",
         tool,
         action::TrashAnswered{
             RecycleError{RecycleError::Reason::otherFileSystem, "KALDERIS R460.app", "rm -r x"}},
         told,
         {effect::ShowAlert{
             {"“KALDERIS R460.app” cannot be moved to the Trash.\nThe Trash cannot be "
              "used on the file system it is on. To delete it, run:\nrm -r x",
              "",
              {"OK"},
              false},
             AlertKind::trashFailed,
             1}}},
        {"choice not stored",
         stored,
         action::ChoiceStored{false, 1},
         with(stored,
              [](AppState& s) {
                  s.questions.choice = 0;
                  s.message = {texts::MessageId::choiceNotStored,
                               {},
                               {{"connection", texts::TextId::connectionUsb}}};
              }),
         {}},
    });
    // The rows above cannot show the language of the line, since the state holds only ids. It
    // becomes English here, when the message is worded.
    EXPECT_EQ(texts::message(update(stored, action::ChoiceStored{false, 1}).state.message,
                             texts::Language::english),
              "The connection choice was not saved: USB connection.");
}

TEST(Update, LaunchAsksWhatTheApplicationStartsFromAndTakesWhatWasFound) {
    // Made without installerOn, because the first row has to show that a launch without a step
    // leaves the page at its default.
    AppState fresh;
    fresh.identity = identityOf("R460", true, nullptr);
    const AppState asked = with(fresh, [](AppState& s) { s.questions.last = 1; });
    // A step asked for is set at once, before anything is found. A connection that was not found
    // leaves the default in place instead of clearing it, while the location is taken even when
    // nothing else is there, as with /b.
    expectRows({
        {"no step asked for", fresh, action::Launch{}, asked, {effect::FindLaunchState{1}}},
        {"a step asked for",
         fresh,
         action::Launch{Step::confirm},
         with(asked, [](AppState& s) { s.page = Step::confirm; }),
         {effect::FindLaunchState{1}}},
        {"nothing found",
         asked,
         action::Launched{std::nullopt, "/b", std::nullopt, 1},
         with(asked, [](AppState& s) { s.location = "/b"; }),
         {}},
        {"a stored choice",
         asked,
         action::Launched{Connection::usb, "/b/KALDERIS R460 Installer.app",
                          "com.kalderis.r460.setup", 1},
         with(asked,
              [](AppState& s) {
                  s.connection = Connection::usb;
                  s.location = "/b/KALDERIS R460 Installer.app";
                  s.bundleIdentifier = "com.kalderis.r460.setup";
              }),
         {}},
    });
}

// The running tool is recognised by the spelling that start-up fixed, which no later action asks
// the platform for again: a model outside ASCII is compared as start-up lower-cased it.
TEST(Update, TheToolIsRecognisedByTheLowerCaseSpellingFixedAtStartUp) {
    AppState tool;
    // Written out by hand instead of by identityOf, so the lower-case spelling äb is given and no
    // mapping takes part. The two spellings differ outside ASCII, where a comparison that
    // lower-cases only A to Z would go wrong.
    tool.identity = {"ÄB", "KALDERIS ÄB", false, "äb"};
    tool.tab = Tab::software;
    tool.location = "/Applications/KALDERIS ÄB.app";
    const action::AlertAnswered confirmed{AlertKind::uninstallQuestion, secondButtonResponse, 1};
    struct Case {
        const char* identifier;
        bool removable;
    };
    // The identifier has to match the stored spelling exactly: "Äb" is not folded to "äb", and
    // "ab" without the dots is another model. Case is named in each element because a bare braced
    // list gives the loop no type to deduce.
    for (const Case& row :
         {Case{"com.kalderis.äb.center", true}, Case{"com.kalderis.Äb.center", false},
          Case{"com.kalderis.ab.center", false}}) {
        SCOPED_TRACE(row.identifier);
        const AppState state =
            with(tool, [&row](AppState& s) { s.bundleIdentifier = row.identifier; });
        EXPECT_EQ(update(state, confirmed).effects.size(), row.removable ? 1u : 0u);
    }
}

TEST(Boundary, ANumberBecomesAConnectionStepOrTabOnlyWhenItNamesOne) {
    struct Case {
        std::int64_t value;
        std::optional<Connection> connection;
        std::optional<Step> step;
        std::optional<Tab> tab;
    };
    // The values sit on both sides of the limits: 2 is the last connection and the last tab, 4 the
    // last step, and -1 and 5 name nothing. The last row catches a narrowing before the check: the
    // low 32 bits of 1 << 40 are all 0, which would come out as usb, welcome and device.
    const Case cases[] = {
        {-1, std::nullopt, std::nullopt, std::nullopt},
        {0, Connection::usb, Step::welcome, Tab::device},
        {2, Connection::later, Step::confirm, Tab::software},
        {3, std::nullopt, Step::installing, std::nullopt},
        {4, std::nullopt, Step::done, std::nullopt},
        {5, std::nullopt, std::nullopt, std::nullopt},
        {std::int64_t{1} << 40, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(connectionFrom(row.value), row.connection);
        EXPECT_EQ(stepFrom(row.value), row.step);
        EXPECT_EQ(tabFrom(row.value), row.tab);
    }
}

} // namespace
} // namespace kalderis::test
