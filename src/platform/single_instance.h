#pragma once

#include <functional>
#include <string>

namespace kalderis {

// One running copy per bundle and user, as on macOS, where opening an application that is already
// open brings its window forward. A copy of the same bundle in another folder is another
// application: it runs on its own.
class SingleInstance {
  public:
    virtual ~SingleInstance() = default;
    // Another copy of this very bundle runs and has been asked to come forward: this one ends.
    virtual bool anotherCopyRuns() const = 0;
    // Called on the main thread when a later start of this copy asks to come forward, with that
    // start's activation token (empty when it had none).
    virtual void
    onBroughtForward(std::function<void(const std::string& activationToken)> handler) = 0;
};

} // namespace kalderis
