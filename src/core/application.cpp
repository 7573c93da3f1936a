/*
 * Carries out what the user asks for: perform turns a control's action into a method call, the
 * method changes the public state where needed, and render has the window drawn from it.
 * Installing runs through startPackage, which either finds a current copy and finishes at once, or
 * opens the package and starts a repeating timer. The ticks call checkInstalled until the copy
 * appears; the two methods share state.startedWithoutCurrentInstall and timer_.
 */
#include "core/application.h"

#include "core/installed_copy.h"
#include "texts/texts.h"

#include <algorithm>

namespace kalderis {

namespace {

// What the user reads when the tool could not go to the Trash.
std::string describe(const RecycleError& error) {
    using Reason = RecycleError::Reason;
    switch (error.reason) {
    case Reason::tooSlow:
        return texts::fill(texts::trashTooSlow, {{"item", error.item}});
    case Reason::noTrashLibrary:
        return texts::fill(texts::trashFailedBecause,
                           {{"item", error.item}, {"reason", texts::trashWithoutLibrary}});
    case Reason::noHomeFolder:
        return texts::fill(texts::trashFailedBecause,
                           {{"item", error.item}, {"reason", texts::trashWithoutHome}});
    case Reason::refused:
        break;
    }
    // A refusal gets here; without a detail the shorter sentence is used, since there is nothing
    // to put in for the reason.
    if (error.detail.empty())
        return texts::fill(texts::trashFailed, {{"item", error.item}});
    return texts::fill(texts::trashFailedBecause, {{"item", error.item}, {"reason", error.detail}});
}

} // namespace

// System, desktop and preferences are held by reference and must outlive this object. It has to be
// owned by a shared_ptr: otherwise weak_from_this in startPackage gives an empty pointer and the
// ticks do nothing.
Application::Application(Identity identity, System& system, Desktop& desktop,
                         Preferences& preferences)
    : identity_(std::move(identity)), system_(system), desktop_(desktop),
      preferences_(preferences) {}

std::string Application::location() const {
    return system_.mainBundleURL().string();
}

void Application::restore(std::optional<std::int64_t> previewStep) {
    if (auto stored = preferences_.objectForKey(connectionChoiceKey)) {
        const std::int64_t* choice = asInteger(&*stored);
        // A value of another type gives no integer, and one outside 0 to 2, such as 3, fails here;
        // both leave the connection as it was.
        if (choice && *choice >= 0 && *choice <= 2)
            state.connection = *choice;
    }
    if (previewStep && *previewStep >= 0 && *previewStep < stepCount)
        state.page = static_cast<Step>(*previewStep);
}

void Application::perform(Action action, std::int64_t value) {
    switch (action) {
    case Action::next:
        return next();
    case Action::previous:
        return previous();
    case Action::selectConnection:
        return selectConnection(value);
    case Action::selectTab:
        return selectTab(value);
    case Action::save:
        return save();
    case Action::close:
        return close();
    case Action::about:
        return about();
    case Action::startPackage:
        return startPackage();
    case Action::openPackage:
        return openPackage();
    case Action::openInstalled:
        return openInstalled();
    case Action::openSettings:
        return openSettings();
    case Action::uninstall:
        return uninstall();
    }
}

void Application::render() {
    // Until setRender has been called the function is empty, and calling an empty std::function
    // throws.
    if (render_)
        render_();
}

void Application::next() {
    // Capped at confirm: going on to installing is left to startPackage, which checks for a
    // current copy first.
    state.page =
        std::min(static_cast<Step>(static_cast<std::int64_t>(state.page) + 1), Step::confirm);
    render();
}

void Application::previous() {
    state.page =
        std::max(static_cast<Step>(static_cast<std::int64_t>(state.page) - 1), Step::welcome);
    render();
}

void Application::selectConnection(std::int64_t tag) {
    state.connection = tag;
    // A message about the earlier choice would otherwise stand beside one that has not been saved.
    state.message.clear();
    render();
}

void Application::selectTab(std::int64_t selectedSegment) {
    state.tab = selectedSegment;
    state.message.clear();
    render();
}

void Application::save() {
    // A write the system refused must not be reported as saved.
    const bool saved = preferences_.setInteger(state.connection, connectionChoiceKey);
    state.message = saved ? texts::saved : texts::notSaved;
    render();
}

void Application::close() {
    desktop_.terminate(0);
}

void Application::about() {
    Alert alert{identity_.product,
                texts::fill(texts::aboutText, {{"version", texts::version}}),
                {std::string(texts::ok)}};
    desktop_.runAlert(alert);
}

void Application::storeConnection() {
    preferences_.setInteger(state.connection, connectionChoiceKey);
}

void Application::startPackage() {
    if (currentInstallPresent(system_, identity_)) {
        state.alreadyInstalled = true;
        state.startedWithoutCurrentInstall = false;
        storeConnection();
        state.page = Step::done;
        render();
        return;
    }
    state.alreadyInstalled = false;
    // checkInstalled reports a copy only while this is true, so it has to be set before the first
    // tick.
    state.startedWithoutCurrentInstall = true;
    state.page = Step::installing;
    render();
    // The watch below starts even when the package did not open, so a copy installed by other
    // means still ends the wait.
    openPackage();
    // A second start stops the earlier timer before the new one takes its place, so that one watch
    // runs at a time.
    if (timer_)
        timer_->invalidate();
    // The tick holds the application weakly: a tick that outlives it does nothing.
    timer_ = desktop_.scheduleRepeatingTimer(1.0, [weak = weak_from_this()] {
        if (auto application = weak.lock())
            application->checkInstalled();
    });
}

void Application::openPackage() {
    auto bundle = system_.mainBundle();
    auto package = bundle ? bundle->resource("Driver", "pkg") : std::nullopt;
    // No bundle, no Driver.pkg in it and a refused opening all end in the same message.
    if (package && desktop_.openURL(package->string()))
        return;
    state.message = texts::packageNotOpened;
    render();
}

void Application::checkInstalled() {
    const bool present = currentInstallPresent(system_, identity_);
    if (!shouldReportNewInstallation(state.startedWithoutCurrentInstall, present))
        return;
    storeConnection();
    // Stopped before the drawing, so that watching() already answers false there and no later tick
    // stores the choice again.
    if (timer_)
        timer_->invalidate();
    state.page = Step::done;
    render();
}

void Application::openInstalled() {
    auto location = installedURL(system_, identity_);
    if (location && desktop_.openURL(location->string()))
        desktop_.terminate(0);
}

void Application::openSettings() {
    if (desktop_.openURL(printerSettingsLink))
        return;
    desktop_.runAlert({std::string(texts::printSettingsTitle),
                       std::string(texts::printSettingsText),
                       {std::string(texts::ok)}});
}

void Application::uninstall() {
    const int response =
        desktop_.runAlert({texts::fill(texts::uninstallQuestion, {{"product", identity_.product}}),
                           std::string(texts::uninstallText),
                           {std::string(texts::cancel), std::string(texts::uninstallConfirm)}});
    // Cancel is listed first and the confirmation second, so any response but the second button's
    // leaves the tool in place.
    if (response != secondButtonResponse)
        return;
    std::filesystem::path location = system_.mainBundleURL();
    // An installer, or a tool that does not run from an .app bundle, stays where it is even after
    // a confirmation.
    if (identity_.installerMode || location.extension() != ".app")
        return;
    auto bundle = system_.mainBundle();
    auto identifier = bundle ? bundle->identifier() : std::nullopt;
    if (!identifier || *identifier != bundleIdentifier(identity_.model, false))
        return;
    // The desktop calls the completion on the main thread and never after it has ended, which
    // the user may cause by quitting during the move: the completion holds nothing of the
    // application, which ends before the desktop, and ends the tool from the event loop.
    Desktop& desktop = desktop_;
    desktop_.recycle({location}, [&desktop](std::optional<RecycleError> error) {
        desktop.runOnMainThread([&desktop, error = std::move(error)] {
            // No error means that the bundle has been moved, so the running tool ends; after a
            // failure it goes on once the alert is answered.
            if (error)
                desktop.runAlert({describe(*error), "", {std::string(texts::ok)}});
            else
                desktop.terminate(0);
        });
    });
}

} // namespace kalderis
