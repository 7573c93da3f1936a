// The effect runner, once per effect, on the real system services over temporary folders and a
// desktop whose answers the test scripts: each effect reaches the platform, and each answer,
// failures included, comes back as the action that update() handles, with the number of the
// question it answers.
#include "desktop/effect_runner.h"
#include "support/core_fixture.h"
#include "support/fake_desktop.h"
#include "support/files.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

namespace kalderis::test {
namespace {

namespace fs = std::filesystem;
using action::AlertKind;
using action::CopyCheck;

// Holds a runner with its surroundings. Answers land in a list, so a test compares the whole list
// and thereby checks content, order and number at once; work that waits for speech is kept until
// the test calls it.
struct RunnerFixture : AppFolders {
    explicit RunnerFixture(bool installer) : AppFolders(installer) {
        // The runner is made in the constructor's body, when the members its callbacks write to
        // already exist. Both callbacks hold this, so the fixture has to stay where it was built.
        runner = std::make_unique<EffectRunner>(
            readIdentity(system->mainBundle(), platform::unicodeLowerCased), *system, desktop,
            *preferences, [this](Action answer) { answers.push_back(answer); },
            [this](std::function<void()> then) { afterSpeech.push_back(std::move(then)); });
    }
    // What waits for a screen reader to have heard the window.
    std::vector<std::function<void()>> afterSpeech;
    std::optional<InfoValue> storedChoice() {
        return preferences->objectForKey("connectionChoice");
    }
    // Runs the main thread's work until `count` answers have come.
    bool answersArrive(std::size_t count) {
        // count is the total since the fixture was made, not the number of new answers: after two
        // stores have been answered, two more are awaited with 4. The main thread's work is run in
        // each round because store answers come through it.
        return waitFor([&] {
            desktop.runMainThreadWork();
            return answers.size() >= count;
        });
    }

    FakeDesktop desktop;
    std::vector<Action> answers;
    // Declared last and so destroyed first: its end waits for stores still under way, and the
    // desktop and the answers must outlive that.
    std::unique_ptr<EffectRunner> runner;
};

TEST(EffectRunner, CheckCopyAnswersWhetherTheCurrentCopyIsInstalledNow) {
    RunnerFixture app(true);
    app.runner->run(effect::CheckCopy{CopyCheck::whileWaiting, 7});
    // The copy appears between the two checks, so the second answer can be true only if the runner
    // looks again each time.
    installCurrentCopy(app.applications);
    app.runner->run(effect::CheckCopy{CopyCheck::beforeInstall, 8});
    EXPECT_EQ(app.answers, (std::vector<Action>{
                               action::CopyChecked{CopyCheck::whileWaiting, false, 7},
                               action::CopyChecked{CopyCheck::beforeInstall, true, 8},
                           }));
}

TEST(EffectRunner, OpenPackageHandsOverTheBundlesPackageAndAnswersWhetherItOpened) {
    struct Row {
        // opened counts the requests that reach the desktop, answer is what comes back. The tool's
        // bundle has no package, so its row expects no request and false, although the desktop
        // would have agreed.
        const char* name;
        bool installer;
        bool desktopOpens;
        std::size_t opened;
        bool answer;
    };
    const Row rows[] = {
        {"opened", true, true, 1, true},
        {"refused by the desktop", true, false, 1, false},
        {"no package in the bundle", false, true, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunnerFixture app(row.installer);
        app.desktop.openAnswer = row.desktopOpens;
        app.runner->run(effect::OpenPackage{5});
        ASSERT_EQ(app.desktop.openedURLs.size(), row.opened);
        if (row.opened) {
            EXPECT_EQ(app.desktop.openedURLs[0],
                      (app.bundle / "Contents/Resources/Driver.pkg").string());
        }
        EXPECT_EQ(app.answers, (std::vector<Action>{action::PackageOpened{row.answer, 5}}));
    }
}

TEST(EffectRunner, OpenInstalledCopyAndOpenPrinterSettingsAnswerWhatTheDesktopSaid) {
    for (bool opens : {true, false}) {
        SCOPED_TRACE(opens);
        RunnerFixture app(true);
        app.desktop.openAnswer = opens;
        app.runner->run(effect::OpenInstalledCopy{3});
        app.runner->run(effect::OpenPrinterSettings{4});
        // The printer settings have a counter of their own, so this list holds the installed copy
        // alone.
        EXPECT_EQ(app.desktop.openedURLs,
                  std::vector<std::string>{(app.applications / "KALDERIS R460.app").string()});
        EXPECT_EQ(app.desktop.printerSettingsOpened, 1);
        EXPECT_EQ(app.answers, (std::vector<Action>{action::InstalledOpened{opens, 3},
                                                    action::PrinterSettingsOpened{opens, 4}}));
    }
}

TEST(EffectRunner, StorePreferenceWritesTheChoiceOffTheMainThreadAndAnswersThroughIt) {
    RunnerFixture app(false);
    app.runner->run(effect::StorePreference{Connection::network, effect::StoreFor::saveButton, 1});
    // The write runs off the main thread, so the stored value may be read only after the answer
    // has come.
    ASSERT_TRUE(app.answersArrive(1));
    EXPECT_EQ(app.storedChoice(), InfoValue(std::int64_t{1}));
    app.runner->run(effect::StorePreference{Connection::usb, effect::StoreFor::installation, 2});
    ASSERT_TRUE(app.answersArrive(2));
    EXPECT_EQ(app.storedChoice(), InfoValue(std::int64_t{0}));

    // The preferences folder is a file: nothing can be written below it.
    fs::remove_all(app.folder / "config");
    writeFile(app.folder / "config", "not a folder");
    // StoreFor picks the kind of answer: saveButton gives Saved and installation gives
    // ChoiceStored, for failures as for successes.
    app.runner->run(effect::StorePreference{Connection::later, effect::StoreFor::saveButton, 3});
    app.runner->run(effect::StorePreference{Connection::later, effect::StoreFor::installation, 4});
    ASSERT_TRUE(app.answersArrive(4));
    EXPECT_EQ(app.answers,
              (std::vector<Action>{action::Saved{true, 1}, action::ChoiceStored{true, 2},
                                   action::Saved{false, 3}, action::ChoiceStored{false, 4}}));
}

// Stores asked for one after the other, without waiting, run in that order: the last choice is
// the one that stays, and each is answered in turn with its own question.
TEST(EffectRunner, StoresInARowEndWithTheLastChoiceStored) {
    RunnerFixture app(false);
    const Connection choices[] = {Connection::network, Connection::later, Connection::usb,
                                  Connection::network, Connection::later};
    std::vector<Action> expected;
    // The number goes up only where the expected answer is built, after the store has used it, so
    // store and answer share it: 1 to 5 for the five choices.
    for (Question question = 1; Connection choice : choices) {
        app.runner->run(effect::StorePreference{choice, effect::StoreFor::saveButton, question});
        expected.push_back(action::Saved{true, question++});
    }
    ASSERT_TRUE(app.answersArrive(std::size(choices)));
    // The fifth choice, later, is stored as 2.
    EXPECT_EQ(app.storedChoice(), InfoValue(std::int64_t{2}));
    EXPECT_EQ(app.answers, expected);
}

// The runner ends (the application quits) right after a save was asked for: the save is carried
// out before the runner is gone, and its answer, which no one can read, is dropped.
TEST(EffectRunner, TheRunnersEndWaitsForTheStoresAskedFor) {
    RunnerFixture app(false);
    app.runner->run(effect::StorePreference{Connection::usb, effect::StoreFor::saveButton});
    app.runner->run(effect::StorePreference{Connection::network, effect::StoreFor::saveButton});
    // Nothing has waited for the two stores yet. Destroying the runner must finish both in order,
    // which leaves network, 1, as the stored choice.
    app.runner.reset();
    EXPECT_EQ(app.storedChoice(), InfoValue(std::int64_t{1}));
    // Answers queued before the runner ended would run here; none may reach the list.
    app.desktop.runMainThreadWork();
    EXPECT_TRUE(app.answers.empty());
}

TEST(EffectRunner, AnEndAfterSpeechWaitsForTheReaderAndNotForARunnerThatEnded) {
    RunnerFixture app(false);
    // The second value asks to end only after speech. The runner then hands its work to the
    // callback that fills afterSpeech, and the test plays the screen reader by calling it.
    app.runner->run(effect::Terminate{0, true});
    EXPECT_TRUE(app.desktop.terminations.empty()) << "ended before the reader heard the window";
    ASSERT_EQ(app.afterSpeech.size(), 1u);
    app.afterSpeech.front()();
    EXPECT_EQ(app.desktop.terminations, std::vector<int>{0});

    app.runner->run(effect::Terminate{0, true});
    app.runner.reset();
    // back() is the entry of the second request, as the first was already run above. The count
    // staying at 1 shows that it did nothing.
    app.afterSpeech.back()();
    EXPECT_EQ(app.desktop.terminations.size(), 1u) << "a runner that has ended ends nothing";
}

TEST(EffectRunner, TheWatchTicksAsCheckInstalledUntilItStopsOrTheRunnerEnds) {
    RunnerFixture app(true);
    app.runner->run(effect::StartWatch{});
    ASSERT_EQ(app.desktop.timers.size(), 1u);
    EXPECT_EQ(app.desktop.timers[0]->seconds, 1.0);
    EXPECT_TRUE(app.desktop.timers[0]->valid);
    app.desktop.tickTimers();
    EXPECT_EQ(app.answers, std::vector<Action>{action::CheckInstalled{}});

    app.runner->run(effect::StopWatch{});
    EXPECT_FALSE(app.desktop.timers[0]->valid);
    app.desktop.tickTimers();
    EXPECT_EQ(app.answers.size(), 1u);

    app.runner->run(effect::StartWatch{});
    // The function is copied out before the reset, so it can be called whatever becomes of the
    // timer, like a tick already on its way when the runner ends.
    std::function<void()> tick = app.desktop.timers.back()->tick;
    app.runner.reset();
    tick();
    EXPECT_EQ(app.answers.size(), 1u) << "a tick that outlives the runner answers nothing";
}

TEST(EffectRunner, RecycleAnswersWithTheTrashsOutcomeWhileTheRunnerLives) {
    RunnerFixture app(false);
    app.runner->run(effect::Recycle{app.bundle, 6});
    EXPECT_EQ(app.desktop.recycled, std::vector<fs::path>{app.bundle});
    const RecycleError refused{RecycleError::Reason::refused, "KALDERIS R460.app"};
    // The answer carries the error as given, and is expected at once, without running the main
    // thread's work.
    app.desktop.recycleCompletion(refused);
    EXPECT_EQ(app.answers, (std::vector<Action>{action::TrashAnswered{refused, 6}}));

    app.runner->run(effect::Recycle{app.bundle});
    // A copy of the completion stands in for a move that is still going on when the runner ends;
    // its late report must add no answer.
    auto completion = app.desktop.recycleCompletion;
    app.runner.reset();
    completion(std::nullopt);
    EXPECT_EQ(app.answers.size(), 1u);
}

TEST(EffectRunner, AnAlertIsShownFromTheMainLoopAndAnsweredWithItsKind) {
    RunnerFixture app(false);
    const Alert question{"卸载？", "", {"取消", "卸载"}, false};
    app.desktop.alertResponses = {secondButtonResponse};
    app.runner->run(effect::ShowAlert{question, AlertKind::uninstallQuestion, 9});
    EXPECT_TRUE(app.desktop.alerts.empty()) << "not inside the action that asked for it";
    // The alert is shown and answered in this one call: the scripted second response comes back
    // with the alert's kind and question number 9.
    app.desktop.runMainThreadWork();
    EXPECT_EQ(app.desktop.alerts, std::vector<Alert>{question});
    const Action answered =
        action::AlertAnswered{AlertKind::uninstallQuestion, secondButtonResponse, 9};
    EXPECT_EQ(app.answers, std::vector<Action>{answered});

    app.runner->run(effect::ShowAlert{question, AlertKind::uninstallQuestion});
    app.runner.reset();
    // The alert was queued while the runner lived, so the check for its end has to happen when the
    // queued work runs.
    app.desktop.runMainThreadWork();
    EXPECT_EQ(app.desktop.alerts.size(), 1u) << "no alert for a runner that has ended";
}

TEST(EffectRunner, TerminateEndsTheApplicationWithTheStatus) {
    RunnerFixture app(true);
    // Without the speech flag the end is immediate.
    app.runner->run(effect::Terminate{0});
    EXPECT_EQ(app.desktop.terminations, std::vector<int>{0});
    EXPECT_TRUE(app.answers.empty());
}

TEST(EffectRunner, LaunchTurnsTheStoredValueIntoAConnectionOnlyWhenItNamesOne) {
    // expected is empty both for nothing stored and for values that name no connection. The
    // numbers 0, 1 and 2 stand for usb, network and later, so 3 and -1 lie just outside, and the
    // text "1" is refused for its type.
    struct Row {
        const char* name;
        std::optional<InfoValue> stored;
        std::optional<Connection> expected;
    };
    const Row rows[] = {
        {"nothing stored", std::nullopt, std::nullopt},
        {"USB", InfoValue(std::int64_t{0}), Connection::usb},
        {"network", InfoValue(std::int64_t{1}), Connection::network},
        {"out of range", InfoValue(std::int64_t{3}), std::nullopt},
        {"negative", InfoValue(std::int64_t{-1}), std::nullopt},
        {"a text", InfoValue(std::string("1")), std::nullopt},
        {"a boolean", InfoValue(true), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunnerFixture app(false);
        if (row.stored) {
            fs::create_directories(app.folder / "config");
            // Starts as the boolean case; a text or an integer replaces it, so the integer 3
            // becomes <integer>3</integer>.
            std::string value = "<true/>";
            if (const std::string* text = asText(&*row.stored))
                value = "<string>" + *text + "</string>";
            if (const std::int64_t* number = asInteger(&*row.stored))
                value = "<integer>" + std::to_string(*number) + "</integer>";
            // The property list is written by hand because StorePreference, which takes a
            // Connection, could not store a text, a boolean or a number out of range.
            writeFile(app.preferences->file(), "<?xml version=\"1.0\"?><plist version=\"1.0\">"
                                               "<dict><key>connectionChoice</key>" +
                                                   value + "</dict></plist>");
        }
        app.runner->run(effect::FindLaunchState{5});
        // The bundle and its identifier are found even when the stored value is refused, so a bad
        // preference does not spoil the rest of the launch state.
        const action::Launched found{row.expected, app.bundle, "com.kalderis.r460.center", 5};
        EXPECT_EQ(app.answers, std::vector<Action>{found});
    }
}

} // namespace
} // namespace kalderis::test
