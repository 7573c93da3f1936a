#include "desktop/effect_runner.h"

#include "core/installed_copy.h"

namespace kalderis {

EffectRunner::EffectRunner(Identity identity, System& system, Desktop& desktop,
                           Preferences& preferences, Answer answer)
    : identity_(std::move(identity)), system_(system), desktop_(desktop), preferences_(preferences),
      answer_(std::move(answer)), self_(std::make_shared<EffectRunner*>(this)) {}

EffectRunner::~EffectRunner() {
    self_.reset();
}

std::function<void(Action)> EffectRunner::later() const {
    return [weak = std::weak_ptr<EffectRunner*>(self_)](Action answer) {
        if (auto runner = weak.lock())
            (*runner)->answer_(std::move(answer));
    };
}

action::Launched EffectRunner::launch(std::optional<Step> previewStep) {
    action::Launched found;
    if (auto stored = preferences_.objectForKey(connectionChoiceKey)) {
        if (const std::int64_t* choice = asInteger(&*stored))
            found.storedConnection = connectionFrom(*choice);
    }
    found.previewStep = previewStep;
    found.location = system_.mainBundleURL();
    auto bundle = system_.mainBundle();
    found.bundleIdentifier = bundle ? bundle->identifier() : std::nullopt;
    return found;
}

bool EffectRunner::watching() const {
    return watch_ && watch_->isValid();
}

// One carrying-out per effect; each names the answer it gives.
struct EffectRunner::Runs {
    EffectRunner& runner;

    void operator()(const effect::CheckCopy& check) const {
        runner.answer_(action::CopyChecked{
            check.when, currentInstallPresent(runner.system_, runner.identity_)});
    }
    void operator()(const effect::OpenPackage&) const {
        auto bundle = runner.system_.mainBundle();
        auto package = bundle ? bundle->resource("Driver", "pkg") : std::nullopt;
        runner.answer_(
            action::PackageOpened{package && runner.desktop_.openURL(package->string())});
    }
    void operator()(const effect::OpenInstalledCopy&) const {
        auto location = installedURL(runner.system_, runner.identity_);
        runner.answer_(
            action::InstalledOpened{location && runner.desktop_.openURL(location->string())});
    }
    void operator()(const effect::OpenPrinterSettings&) const {
        runner.answer_(action::PrinterSettingsOpened{runner.desktop_.openPrinterSettings()});
    }
    void operator()(const effect::StorePreference& store) const {
        const bool stored = runner.preferences_.setInteger(
            static_cast<std::int64_t>(indexOf(store.connection)), connectionChoiceKey);
        if (store.reason == effect::StoreFor::saveButton)
            runner.answer_(action::Saved{stored});
        else
            runner.answer_(action::ChoiceStored{stored});
    }
    void operator()(const effect::StartWatch&) const {
        auto answer = runner.later();
        runner.watch_ = runner.desktop_.scheduleRepeatingTimer(
            1.0, [answer] { answer(action::CheckInstalled{}); });
    }
    void operator()(const effect::StopWatch&) const {
        if (runner.watch_)
            runner.watch_->invalidate();
    }
    void operator()(const effect::Recycle& recycle) const {
        runner.desktop_.recycle({recycle.item},
                                [answer = runner.later()](std::optional<RecycleError> error) {
                                    answer(action::TrashAnswered{std::move(error)});
                                });
    }
    void operator()(const effect::ShowAlert& show) const {
        // A modal alert runs an event loop of its own: it is shown from the main loop, after
        // the action that asked for it, so that the watch and the window go on meanwhile.
        Desktop& desktop = runner.desktop_;
        runner.desktop_.runOnMainThread(
            [&desktop, show, alive = std::weak_ptr(runner.self_), answer = runner.later()] {
                if (alive.expired())
                    return;
                answer(action::AlertAnswered{show.kind, desktop.runAlert(show.alert)});
            });
    }
    void operator()(const effect::Terminate& end) const { runner.desktop_.terminate(end.status); }
};

void EffectRunner::run(const Effect& effect) {
    std::visit(Runs{*this}, effect);
}

} // namespace kalderis
