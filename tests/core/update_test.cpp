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

AppState installerOn(Step page) {
    AppState state;
    state.identity = {"R460", "KALDERIS R460", true};
    state.page = page;
    return state;
}

AppState deviceOn(Tab tab) {
    AppState state;
    state.identity = {"R460", "KALDERIS R460", false};
    state.tab = tab;
    state.location = toolLocation;
    state.bundleIdentifier = "com.kalderis.r460.center";
    return state;
}

// `state` with the change applied.
AppState with(AppState state, const std::function<void(AppState&)>& change) {
    change(state);
    return state;
}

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
    expectRows({
        {"save asks the store",
         network,
         action::Save{},
         network,
         {effect::StorePreference{Connection::network, StoreFor::saveButton}}},
        {"stored",
         network,
         action::Saved{true},
         with(network, [](AppState& s) { s.message = savedLine; }),
         {}},
        {"refused",
         network,
         action::Saved{false},
         with(network, [](AppState& s) { s.message = {texts::MessageId::notSaved}; }),
         {}},
    });
}

TEST(Update, CloseEndsAndAboutShowsTheProductWithoutChangingAnything) {
    const Alert about{"KALDERIS R460", "设备软件\n版本 " KALDERIS_VERSION, {"好"}, true};
    const AppState waiting = with(installerOn(Step::installing), [](AppState& s) {
        s.connection = Connection::usb;
        s.watching = true;
        s.startedWithoutCurrentInstall = true;
    });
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
         installerOn(Step::connection),
         {effect::ShowAlert{about, AlertKind::about}}},
        {"about in the device tool",
         deviceOn(Tab::device),
         action::About{},
         deviceOn(Tab::device),
         {effect::ShowAlert{about, AlertKind::about}}},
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
    const AppState waiting = with(confirm, [](AppState& s) {
        s.page = Step::installing;
        s.startedWithoutCurrentInstall = true;
        s.watching = true;
    });
    const AppState installed = with(waiting, [](AppState& s) {
        s.page = Step::done;
        s.watching = false;
    });
    const AppState found = with(confirm, [](AppState& s) {
        s.page = Step::done;
        s.alreadyInstalled = true;
    });
    const Effect store = effect::StorePreference{Connection::usb, StoreFor::installation};
    expectRows({
        {"install checks the copy first",
         confirm,
         action::StartPackage{},
         confirm,
         {effect::CheckCopy{CopyCheck::beforeInstall}}},
        {"a current copy",
         confirm,
         action::CopyChecked{CopyCheck::beforeInstall, true},
         found,
         {store}},
        {"no current copy",
         confirm,
         action::CopyChecked{CopyCheck::beforeInstall, false},
         waiting,
         {effect::OpenPackage{}, effect::StartWatch{}}},
        {"a tick checks again",
         waiting,
         action::CheckInstalled{},
         waiting,
         {effect::CheckCopy{CopyCheck::whileWaiting}}},
        {"the copy is not there yet",
         waiting,
         action::CopyChecked{CopyCheck::whileWaiting, false},
         waiting,
         {}},
        {"the copy is there",
         waiting,
         action::CopyChecked{CopyCheck::whileWaiting, true},
         installed,
         {effect::StopWatch{}, store}},
        {"a tick after the watch stopped", installed, action::CheckInstalled{}, installed, {}},
        {"an answer after the watch stopped",
         installed,
         action::CopyChecked{CopyCheck::whileWaiting, true},
         installed,
         {}},
    });
}

TEST(Update, AChoiceThatWasNotStoredIsSaidOnTheLastStep) {
    const AppState done =
        with(installerOn(Step::done), [](AppState& s) { s.connection = Connection::network; });
    expectRows({
        {"stored", done, action::ChoiceStored{true}, done, {}},
        {"not stored",
         done,
         action::ChoiceStored{false},
         with(done,
              [](AppState& s) {
                  s.message = {texts::MessageId::choiceNotStored, {{"connection", "网络连接"}}};
              }),
         {}},
    });
}

TEST(Update, APackageThatDidNotOpenIsSaidUntilTheCopyAppears) {
    const AppState waiting = with(installerOn(Step::installing), [](AppState& s) {
        s.watching = true;
        s.startedWithoutCurrentInstall = true;
    });
    const AppState failed = with(waiting, [](AppState& s) { s.message = packageLine; });
    expectRows({
        {"the button opens the package again",
         failed,
         action::OpenPackage{},
         failed,
         {effect::OpenPackage{}}},
        {"not opened", waiting, action::PackageOpened{false}, failed, {}},
        {"opened after a failure", failed, action::PackageOpened{true}, failed, {}},
        {"a copy installed by other means still ends the wait, and the failure is history",
         failed,
         action::CopyChecked{CopyCheck::whileWaiting, true},
         with(failed,
              [](AppState& s) {
                  s.page = Step::done;
                  s.watching = false;
                  s.message = {};
              }),
         {effect::StopWatch{}, effect::StorePreference{Connection::later, StoreFor::installation}}},
    });
}

TEST(Update, TheSystemLinksEndOrExplainOnlyByWhatTheSystemAnswered) {
    const Alert printSettings{
        "打开打印设置", "请打开系统设置，选择“打印机与扫描仪”。", {"好"}, false};
    expectRows({
        {"open the installed tool",
         installerOn(Step::done),
         action::OpenInstalled{},
         installerOn(Step::done),
         {effect::OpenInstalledCopy{}}},
        {"the tool opened",
         installerOn(Step::done),
         action::InstalledOpened{true},
         installerOn(Step::done),
         {effect::Terminate{0}}},
        {"the tool did not open",
         installerOn(Step::done),
         action::InstalledOpened{false},
         installerOn(Step::done),
         {}},
        {"open the printer settings",
         deviceOn(Tab::device),
         action::OpenSettings{},
         deviceOn(Tab::device),
         {effect::OpenPrinterSettings{}}},
        {"the settings opened",
         deviceOn(Tab::device),
         action::PrinterSettingsOpened{true},
         deviceOn(Tab::device),
         {}},
        {"the settings did not open",
         deviceOn(Tab::device),
         action::PrinterSettingsOpened{false},
         deviceOn(Tab::device),
         {effect::ShowAlert{printSettings, AlertKind::printSettings}}},
    });
}

TEST(Update, UninstallAsksFirstAndMovesOnlyThisModelsRunningToolToTheTrash) {
    const Alert question{
        "卸载 KALDERIS R460？", "设备软件将被移到废纸篓。", {"取消", "卸载"}, false};
    const Action confirmed =
        action::AlertAnswered{AlertKind::uninstallQuestion, secondButtonResponse};
    const AppState tool = deviceOn(Tab::software);
    const AppState removing = with(tool, [](AppState& s) { s.removing = true; });
    expectRows({
        {"the question",
         tool,
         action::Uninstall{},
         tool,
         {effect::ShowAlert{question, AlertKind::uninstallQuestion}}},
        {"cancelled",
         tool,
         action::AlertAnswered{AlertKind::uninstallQuestion, firstButtonResponse},
         tool,
         {}},
        {"confirmed", tool, confirmed, removing, {effect::Recycle{toolLocation}}},
        {"confirmed again while the move runs", removing, confirmed, removing, {}},
        {"the second button of another alert",
         tool,
         action::AlertAnswered{AlertKind::trashFailed, secondButtonResponse},
         tool,
         {}},
    });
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
    const AppState tool = deviceOn(Tab::software);
    // The answer ends the move, whatever it says: the user may try again after a failure.
    const AppState removing = with(tool, [](AppState& s) { s.removing = true; });
    auto failed = [](const char* text) {
        return std::vector<Effect>{
            effect::ShowAlert{{text, "", {"好"}, false}, AlertKind::trashFailed}};
    };
    expectRows({
        {"moved", removing, action::TrashAnswered{}, tool, {effect::Terminate{0}}},
        {"refused", removing,
         action::TrashAnswered{RecycleError{Reason::refused, "KALDERIS R460.app"}}, tool,
         failed("“KALDERIS R460.app”无法移到废纸篓。")},
        {"too slow", removing,
         action::TrashAnswered{RecycleError{Reason::tooSlow, "KALDERIS R460.app"}}, tool,
         failed("“KALDERIS R460.app”无法移到废纸篓：移动没有在限定时间内完成。")},
        {"no Trash service", tool,
         action::TrashAnswered{RecycleError{Reason::noTrashService, "KALDERIS R460.app"}}, tool,
         failed("“KALDERIS R460.app”无法移到废纸篓。\n无法使用系统的废纸篓服务。")},
        {"no home folder", tool,
         action::TrashAnswered{RecycleError{Reason::noHomeFolder, "KALDERIS R460.app"}}, tool,
         failed("“KALDERIS R460.app”无法移到废纸篓。\n无法使用废纸篓：找不到用户的主文件夹。")},
        // Where only an administrator may move it: why, and the command that finishes the job.
        {"consent dismissed", removing,
         action::TrashAnswered{RecycleError{Reason::consentRefused, "KALDERIS R460.app"}}, tool,
         failed("“KALDERIS "
                "R460.app”无法移到废纸篓。\n没有获得管理员授权，它仍在原来的位置，没有任何改动。")},
        {"not authorized", removing,
         action::TrashAnswered{RecycleError{Reason::notAuthorized, "KALDERIS R460.app",
                                            "pkexec '/A/KALDERIS R460.app/remove'"}},
         tool,
         failed(
             "“KALDERIS R460.app”无法移到废纸篓。\n没有获得管理员授权（授权被拒绝，或者没有可以询问"
             "密码的程序），它仍在原来的位置。请安装 polkit 身份验证代理后重试，或者在终端中运行"
             "：\npkexec '/A/KALDERIS R460.app/remove'")},
        {"refused with a command", removing,
         action::TrashAnswered{RecycleError{Reason::refused, "KALDERIS R460.app", "sudo rm -r x"}},
         tool, failed("“KALDERIS R460.app”无法移到废纸篓。请管理员运行：\nsudo rm -r x")},
    });
}

TEST(Update, LaunchTakesWhatWasFoundAndKeepsTheDefaultsForWhatWasNot) {
    AppState fresh;
    fresh.identity = {"R460", "KALDERIS R460", true};
    expectRows({
        {"nothing found",
         fresh,
         action::Launched{std::nullopt, std::nullopt, "/b", std::nullopt},
         with(fresh, [](AppState& s) { s.location = "/b"; }),
         {}},
        {"a stored choice and a step",
         fresh,
         action::Launched{Connection::usb, Step::confirm, "/b/KALDERIS R460 Installer.app",
                          "com.kalderis.r460.setup"},
         with(fresh,
              [](AppState& s) {
                  s.connection = Connection::usb;
                  s.page = Step::confirm;
                  s.location = "/b/KALDERIS R460 Installer.app";
                  s.bundleIdentifier = "com.kalderis.r460.setup";
              }),
         {}},
    });
}

TEST(Boundary, ANumberBecomesAConnectionStepOrTabOnlyWhenItNamesOne) {
    struct Case {
        std::int64_t value;
        std::optional<Connection> connection;
        std::optional<Step> step;
        std::optional<Tab> tab;
    };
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
