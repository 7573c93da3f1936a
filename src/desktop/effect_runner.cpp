#include "desktop/effect_runner.h"

#include "core/installed_copy.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kalderis {

// Stores the connection choice on a thread of its own, one store after the other in the order
// they were asked for, so that the choice asked for last is the one that stays. The thread starts
// with the first store.
class EffectRunner::PreferenceWriter {
  public:
    // Gets whether the value was stored, on the writer's thread.
    using Stored = std::function<void(bool)>;

    explicit PreferenceWriter(Preferences& preferences) : preferences_(preferences) {}
    // Carries out every store asked for before it returns: a choice made just before quitting is
    // kept. Each store waits for the store's lock only a bounded time.
    ~PreferenceWriter() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }
    PreferenceWriter(const PreferenceWriter&) = delete;
    PreferenceWriter& operator=(const PreferenceWriter&) = delete;

    void store(std::int64_t value, Stored stored) {
        std::lock_guard lock(mutex_);
        queue_.push_back({value, std::move(stored)});
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        wake_.notify_one();
    }

  private:
    struct Store {
        std::int64_t value;
        Stored stored;
    };

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            Store next = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            next.stored(preferences_.setInteger(next.value, connectionChoiceKey));
            lock.lock();
        }
    }

    Preferences& preferences_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Store> queue_;
    bool ending_ = false;
    std::thread thread_;
};

EffectRunner::EffectRunner(Identity identity, System& system, Desktop& desktop,
                           Preferences& preferences, Answer answer, AfterSpeech afterSpeech)
    : identity_(std::move(identity)), system_(system), desktop_(desktop), preferences_(preferences),
      answer_(std::move(answer)), afterSpeech_(std::move(afterSpeech)),
      self_(std::make_shared<EffectRunner*>(this)),
      writer_(std::make_unique<PreferenceWriter>(preferences)) {}

EffectRunner::~EffectRunner() {
    self_.reset();
    writer_.reset();
}

std::function<void(Action)> EffectRunner::later() const {
    return [weak = std::weak_ptr<EffectRunner*>(self_)](Action answer) {
        if (auto runner = weak.lock())
            (*runner)->answer_(std::move(answer));
    };
}

// One carrying-out per effect; each names the answer it gives.
struct EffectRunner::Runs {
    EffectRunner& runner;

    void operator()(const effect::FindLaunchState& find) const {
        action::Launched found;
        found.question = find.question;
        if (auto stored = runner.preferences_.objectForKey(connectionChoiceKey)) {
            if (const std::int64_t* choice = asInteger(&*stored))
                found.storedConnection = connectionFrom(*choice);
        }
        found.location = runner.system_.mainBundleURL();
        auto bundle = runner.system_.mainBundle();
        found.bundleIdentifier = bundle ? bundle->identifier() : std::nullopt;
        runner.answer_(std::move(found));
    }
    void operator()(const effect::CheckCopy& check) const {
        runner.answer_(action::CopyChecked{
            check.when, currentInstallPresent(runner.system_, runner.identity_), check.question});
    }
    void operator()(const effect::OpenPackage& open) const {
        auto bundle = runner.system_.mainBundle();
        auto package = bundle ? bundle->resource("Driver", "pkg") : std::nullopt;
        runner.answer_(action::PackageOpened{package && runner.desktop_.openURL(package->string()),
                                             open.question});
    }
    void operator()(const effect::OpenInstalledCopy& open) const {
        auto location = installedURL(runner.system_, runner.identity_);
        runner.answer_(action::InstalledOpened{
            location && runner.desktop_.openURL(location->string()), open.question});
    }
    void operator()(const effect::OpenPrinterSettings& open) const {
        runner.answer_(
            action::PrinterSettingsOpened{runner.desktop_.openPrinterSettings(), open.question});
    }
    void operator()(const effect::StorePreference& store) const {
        // Off the main thread: the store may wait for another program's write.
        Desktop& desktop = runner.desktop_;
        runner.writer_->store(static_cast<std::int64_t>(indexOf(store.connection)),
                              [&desktop, reason = store.reason, question = store.question,
                               answer = runner.later()](bool stored) {
                                  desktop.runOnMainThread([answer, reason, stored, question] {
                                      if (reason == effect::StoreFor::saveButton)
                                          answer(action::Saved{stored, question});
                                      else
                                          answer(action::ChoiceStored{stored, question});
                                  });
                              });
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
                                [answer = runner.later(),
                                 question = recycle.question](std::optional<RecycleError> error) {
                                    answer(action::TrashAnswered{std::move(error), question});
                                });
    }
    void operator()(const effect::ShowAlert& show) const {
        // A modal alert runs an event loop of its own: it is shown from the main loop, after
        // the action that asked for it, so that the watch and the window go on meanwhile.
        Desktop& desktop = runner.desktop_;
        runner.desktop_.runOnMainThread([&desktop, show, alive = std::weak_ptr(runner.self_),
                                         answer = runner.later()] {
            if (alive.expired())
                return;
            answer(action::AlertAnswered{show.kind, desktop.runAlert(show.alert), show.question});
        });
    }
    void operator()(const effect::Terminate& end) const {
        if (!end.afterSpeech) {
            runner.desktop_.terminate(end.status);
            return;
        }
        runner.afterSpeech_(
            [&desktop = runner.desktop_, alive = std::weak_ptr(runner.self_), status = end.status] {
                if (!alive.expired())
                    desktop.terminate(status);
            });
    }
};

void EffectRunner::run(const Effect& effect) {
    std::visit(Runs{*this}, effect);
}

} // namespace kalderis
