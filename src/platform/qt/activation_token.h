#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace kalderis {

// The activation token that the launcher gave this start: XDG_ACTIVATION_TOKEN on Wayland,
// DESKTOP_STARTUP_ID on X11; empty when it gave none.
std::string launchActivationToken();

// Asks the Wayland compositor, over a connection of its own, for an activation token for
// `appId`: a start without a window has no other way to get one. Calls `done` once, on the main
// thread, with the token, or with an empty one when the compositor offers none; never after the
// request has ended, and never before its constructor has returned.
class WaylandTokenRequest {
  public:
    WaylandTokenRequest(const std::string& appId, std::function<void(std::string token)> done);
    ~WaylandTokenRequest();
    WaylandTokenRequest(const WaylandTokenRequest&) = delete;
    WaylandTokenRequest& operator=(const WaylandTokenRequest&) = delete;

    struct Connection;

  private:
    void dispatch();
    void finish(std::string token);

    std::unique_ptr<Connection> connection_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(std::string)> done_;
    // What the deferred calls hang on: they end with the request.
    QObject guard_;
};

} // namespace kalderis
