#pragma once

#include "core/actions.h"
#include "core/effects.h"
#include "core/identity.h"
#include "platform/desktop.h"
#include "platform/preferences.h"
#include "platform/system.h"

#include <functional>
#include <memory>
#include <optional>

namespace kalderis {

// Carries out update()'s effects through the platform and hands every answer back as an action,
// on the main thread: at once for what the platform answers at once, later for an alert, a stored
// preference and the Trash. Nothing is answered once the runner has ended; the watch ends with it,
// and its end waits for the preferences still to be stored.
class EffectRunner {
  public:
    using Answer = std::function<void(Action)>;
    // Runs its argument once a screen reader has heard what the window says now.
    using AfterSpeech = std::function<void(std::function<void()>)>;

    EffectRunner(Identity identity, System& system, Desktop& desktop, Preferences& preferences,
                 Answer answer, AfterSpeech afterSpeech);
    ~EffectRunner();
    EffectRunner(const EffectRunner&) = delete;
    EffectRunner& operator=(const EffectRunner&) = delete;

    void run(const Effect& effect);

  private:
    struct Runs;
    class PreferenceWriter;
    // Hands `answer` to the runner later, on the main thread, if it still runs then.
    std::function<void(Action)> later() const;

    Identity identity_;
    System& system_;
    Desktop& desktop_;
    Preferences& preferences_;
    Answer answer_;
    AfterSpeech afterSpeech_;
    std::unique_ptr<Timer> watch_;
    // Shared with the answers that come later, which reach the runner only while it lives.
    std::shared_ptr<EffectRunner*> self_;
    std::unique_ptr<PreferenceWriter> writer_;
};

} // namespace kalderis
