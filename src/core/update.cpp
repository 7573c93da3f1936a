#include "core/update.h"

#include "core/installed_copy.h"

#include <algorithm>

namespace kalderis {

namespace {

using action::AlertKind;
using action::CopyCheck;

// What the user reads when the tool could not go to the Trash: sentences of the catalogue only,
// never the system's own message. Each says why, and what the person can do about it.
std::string describe(const RecycleError& error, texts::Language language) {
    using Reason = RecycleError::Reason;
    using texts::TextId;
    const auto because = [&error, language](TextId reason) {
        return texts::worded(
            TextId::trashFailedBecause, language,
            {{"item", error.item},
             {"reason", texts::worded(reason, language, {{"command", error.command}})}});
    };
    switch (error.reason) {
    case Reason::tooSlow:
        return texts::worded(TextId::trashTooSlow, language, {{"item", error.item}});
    case Reason::noTrashService:
        return because(TextId::trashWithoutService);
    case Reason::noHomeFolder:
        return because(TextId::trashWithoutHome);
    case Reason::needsAdministrator:
        return because(TextId::trashNeedsAdministrator);
    case Reason::noRemover:
        return because(TextId::trashWithoutRemover);
    case Reason::consentRefused:
        return because(TextId::trashConsentRefused);
    case Reason::notAuthorized:
        return because(TextId::trashNotAuthorized);
    case Reason::readOnly:
        return because(TextId::trashReadOnly);
    case Reason::otherFileSystem:
        return because(TextId::trashOtherFileSystem);
    case Reason::unsafeLocation:
        return because(TextId::trashUnsafeLocation);
    case Reason::trashUnusable:
        return because(TextId::trashUnusable);
    case Reason::refused:
        break;
    }
    if (!error.command.empty())
        return texts::worded(TextId::trashFailedWithCommand, language,
                             {{"item", error.item}, {"command", error.command}});
    return texts::worded(TextId::trashFailed, language, {{"item", error.item}});
}

Alert okAlert(texts::Language language, std::string message, std::string informative,
              bool informational = false) {
    return {std::move(message),
            std::move(informative),
            {std::string(texts::text(texts::TextId::ok, language))},
            informational};
}

// Only the running device settings tool of this model goes to the Trash, and only a bundle.
bool removable(const AppState& state) {
    return !state.identity.installerMode && state.location.extension() == ".app" &&
           state.bundleIdentifier == bundleIdentifier(state.identity, false);
}

// Each action's change: the state passed in is the one to change, the effects are appended.
struct Reducer {
    AppState& state;
    std::vector<Effect>& effects;

    texts::Language language() const { return state.identity.language; }
    std::string text(texts::TextId id) const { return std::string(texts::text(id, language())); }

    // The number of a new question.
    Question ask() { return ++state.questions.last; }
    // Whether `answer` answers the question still open in `slot`; the slot closes then, so that an
    // answer counts once.
    static bool answers(Question& slot, Question answer) {
        if (slot == 0 || slot != answer)
            return false;
        slot = 0;
        return true;
    }
    // Leaving a step leaves Install's check behind.
    void leaveStep() { state.questions.install = 0; }

    void operator()(const action::Next&) {
        leaveStep();
        state.page =
            state.page < Step::confirm ? static_cast<Step>(indexOf(state.page) + 1) : Step::confirm;
    }
    void operator()(const action::Previous&) {
        leaveStep();
        state.page =
            state.page > Step::welcome ? static_cast<Step>(indexOf(state.page) - 1) : Step::welcome;
    }
    void operator()(const action::SelectConnection& chosen) {
        state.connection = chosen.connection;
        state.message = {};
        // A store asked for before speaks of a choice no longer shown.
        state.questions.save = 0;
        state.questions.choice = 0;
    }
    void operator()(const action::SelectTab& chosen) {
        state.tab = chosen.tab;
        state.message = {};
        state.questions.save = 0;
    }
    void operator()(const action::Save&) {
        // A newer save makes the one before moot: its answer is the one that counts.
        state.questions.save = ask();
        effects.emplace_back(effect::StorePreference{state.connection, effect::StoreFor::saveButton,
                                                     state.questions.save});
    }
    void operator()(const action::Saved& answer) {
        if (!answers(state.questions.save, answer.question))
            return;
        state.message = {answer.saved ? texts::MessageId::saved : texts::MessageId::notSaved};
    }
    void operator()(const action::Close&) { effects.emplace_back(effect::Terminate{0}); }
    void operator()(const action::About&) {
        effects.emplace_back(
            effect::ShowAlert{okAlert(language(), state.identity.product,
                                      texts::worded(texts::TextId::aboutText, language(),
                                                    {{"version", texts::version}}),
                                      true),
                              AlertKind::about, ask()});
    }

    void operator()(const action::StartPackage&) {
        state.questions.install = ask();
        effects.emplace_back(effect::CheckCopy{CopyCheck::beforeInstall, state.questions.install});
    }
    void operator()(const action::CopyChecked& answer) {
        if (answer.when == CopyCheck::beforeInstall) {
            if (answers(state.questions.install, answer.question))
                checkedBeforeInstall(answer.present);
            return;
        }
        // A tick's answer that arrives after its watch stopped belongs to no wait.
        if (state.questions.watch == 0 || answer.question != state.questions.watch ||
            !shouldReportNewInstallation(state.startedWithoutCurrentInstall, answer.present))
            return;
        state.questions.watch = 0;
        state.page = Step::done;
        // The copy is there: a failure to open the package is history, and the finished step
        // shows no line of the installing step's, not even one answered late.
        state.message = {};
        state.questions.package = 0;
        effects.emplace_back(effect::StopWatch{});
        storeChoice();
    }
    void checkedBeforeInstall(bool present) {
        state.alreadyInstalled = present;
        state.startedWithoutCurrentInstall = !present;
        if (present) {
            state.page = Step::done;
            state.questions.package = 0;
            storeChoice();
            return;
        }
        // The watch starts whether or not the package opens: an installation made by other
        // means ends the wait too.
        state.page = Step::installing;
        state.questions.watch = ask();
        openPackage();
        effects.emplace_back(effect::StartWatch{});
    }
    void storeChoice() {
        state.questions.choice = ask();
        effects.emplace_back(effect::StorePreference{
            state.connection, effect::StoreFor::installation, state.questions.choice});
    }
    void openPackage() {
        state.questions.package = ask();
        effects.emplace_back(effect::OpenPackage{state.questions.package});
    }
    void operator()(const action::ChoiceStored& answer) {
        if (!answers(state.questions.choice, answer.question))
            return;
        // The connection step promised that the choice is kept: a choice that was not is said.
        if (!answer.stored)
            state.message = {texts::MessageId::choiceNotStored,
                             {},
                             {{"connection", texts::connectionNames[indexOf(state.connection)]}}};
    }
    void operator()(const action::OpenPackage&) { openPackage(); }
    void operator()(const action::PackageOpened& answer) {
        if (!answers(state.questions.package, answer.question))
            return;
        if (!answer.opened)
            state.message = {texts::MessageId::packageNotOpened};
    }
    void operator()(const action::CheckInstalled&) {
        if (state.questions.watch != 0)
            effects.emplace_back(effect::CheckCopy{CopyCheck::whileWaiting, state.questions.watch});
    }

    void operator()(const action::OpenInstalled&) {
        effects.emplace_back(effect::OpenInstalledCopy{ask()});
    }
    // Never moot: once the tool runs, the installer has handed over whatever happened since; a
    // failure changes nothing.
    void operator()(const action::InstalledOpened& answer) {
        if (answer.opened)
            effects.emplace_back(effect::Terminate{0});
    }
    void operator()(const action::OpenSettings&) {
        effects.emplace_back(effect::OpenPrinterSettings{ask()});
    }
    // Never moot: the person asked for the printer settings, and how to open them by hand stays
    // true whatever was chosen since.
    void operator()(const action::PrinterSettingsOpened& answer) {
        if (!answer.opened)
            effects.emplace_back(
                effect::ShowAlert{okAlert(language(), text(texts::TextId::printSettingsTitle),
                                          text(texts::TextId::printSettingsText)),
                                  AlertKind::printSettings, ask()});
    }
    void operator()(const action::Uninstall&) {
        effects.emplace_back(effect::ShowAlert{
            {texts::worded(texts::TextId::uninstallQuestion, language(),
                           {{"product", state.identity.product}}),
             text(texts::TextId::uninstallText),
             {text(texts::TextId::cancel), text(texts::TextId::uninstallConfirm)}},
            AlertKind::uninstallQuestion,
            ask()});
    }
    // Never moot: an alert is modal, so the person answers it about the state they see, and the
    // tool's place is fixed at launch; `removing` keeps a second confirmation from a second move.
    void operator()(const action::AlertAnswered& answer) {
        if (answer.kind == AlertKind::uninstallQuestion &&
            answer.response == secondButtonResponse && removable(state) && !state.removing) {
            state.removing = true;
            effects.emplace_back(effect::Recycle{state.location, ask()});
        }
    }
    // Never moot: it tells what became of the running tool, which no later action can undo, and
    // only one move runs at a time.
    void operator()(const action::TrashAnswered& answer) {
        state.removing = false;
        if (!answer.error) {
            // The tool ends once the outcome is told: a screen reader hears it before the window
            // goes.
            state.message = {texts::MessageId::movedToTrash,
                             {{"item", state.location.filename().string()}}};
            effects.emplace_back(effect::Terminate{0, true});
            return;
        }
        effects.emplace_back(
            effect::ShowAlert{okAlert(language(), describe(*answer.error, language()), ""),
                              AlertKind::trashFailed, ask()});
    }

    void operator()(const action::Launch& launch) {
        state.page = launch.previewStep.value_or(state.page);
        effects.emplace_back(effect::FindLaunchState{ask()});
    }
    // Never moot: the application starts from it once.
    void operator()(const action::Launched& found) {
        state.connection = found.storedConnection.value_or(state.connection);
        state.location = found.location;
        state.bundleIdentifier = found.bundleIdentifier;
    }
};

} // namespace

Update update(AppState state, const Action& action) {
    std::vector<Effect> effects;
    std::visit(Reducer{state, effects}, action);
    return {std::move(state), std::move(effects)};
}

} // namespace kalderis
