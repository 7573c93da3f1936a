/*
 * Finds the activation token that this process was started with, or asks the Wayland compositor
 * for a new one. The request runs on callbacks: the constructor asks for the globals and a round
 * trip, and the socket notifier then calls dispatch() whenever the compositor has written.
 * roundTripDone sends the token request, tokenDone stores the reply in the shared Connection, and
 * dispatch() passes it to finish(), which calls `done`.
 */
#include "platform/qt/activation_token.h"

#include "xdg-activation-v1-client-protocol.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <wayland-client.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace kalderis {

std::string launchActivationToken() {
    const QString platform = QGuiApplication::platformName();
    const std::string name = platform.startsWith(QLatin1String("wayland")) ? "XDG_ACTIVATION_TOKEN"
                             : platform == QLatin1String("xcb")            ? "DESKTOP_STARTUP_ID"
                                                                           : "";
    if (name.empty())
        return {};
    // Qt's X11 plugin takes DESKTOP_STARTUP_ID out of the environment as the application starts:
    // the environment that this start was given is read as the kernel keeps it.
    std::ifstream file("/proc/self/environ", std::ios::binary);
    const std::string environment{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
    const std::string prefix = name + "=";
    // Entries are NAME=value, each ended by a zero byte. With "A=1", a zero byte and
    // "XDG_ACTIVATION_TOKEN=ab", the second entry starts at 4 and ends at 27; the prefix has 21
    // characters, so the value has 27 - 4 - 21 = 2.
    for (std::size_t at = 0; at < environment.size();) {
        const std::size_t end = std::min(environment.find('\0', at), environment.size());
        // The "=" in the prefix keeps a longer name with the same beginning from matching. An
        // empty value is returned as it is.
        if (environment.compare(at, prefix.size(), prefix) == 0)
            return environment.substr(at + prefix.size(), end - at - prefix.size());
        at = end + 1;
    }
    // Reached when the kernel's copy could not be read or lacks the variable.
    return qEnvironmentVariable(name.c_str()).toStdString();
}

struct WaylandTokenRequest::Connection {
    // The display goes last, since destroying the other objects still uses its connection. A null
    // member was never made, or is already destroyed.
    ~Connection() {
        if (token)
            xdg_activation_token_v1_destroy(token);
        if (activation)
            xdg_activation_v1_destroy(activation);
        if (roundTrip)
            wl_callback_destroy(roundTrip);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    std::string appId;
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_callback* roundTrip = nullptr;
    xdg_activation_v1* activation = nullptr;
    xdg_activation_token_v1* token = nullptr;
    // Set once the compositor answered: the token, or nothing when it offers none.
    std::optional<std::string> answer;
};

namespace {

using Connection = WaylandTokenRequest::Connection;

void announceGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                    uint32_t) {
    auto* connection = static_cast<Connection*>(data);
    // Only the first match is bound: a second would overwrite the pointer and leak the first
    // object.
    if (!connection->activation && std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
        connection->activation = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
    }
}

// libwayland aborts on an event whose handler is null, so the slot is filled though nothing is
// done.
void removeGlobal(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener{announceGlobal, removeGlobal};

// The string is libwayland's and lasts only for this call; `answer` keeps a copy.
void tokenDone(void* data, xdg_activation_token_v1*, const char* token) {
    static_cast<Connection*>(data)->answer = token;
}

const xdg_activation_token_v1_listener tokenListener{tokenDone};

// Every global has been announced by the time the compositor answers the first round trip.
void roundTripDone(void* data, wl_callback*, uint32_t) {
    auto* connection = static_cast<Connection*>(data);
    wl_callback_destroy(connection->roundTrip);
    connection->roundTrip = nullptr;
    if (!connection->activation) {
        // An empty answer still counts as one: dispatch() ends the request on it, whereas an unset
        // `answer` keeps it waiting.
        connection->answer = "";
        return;
    }
    connection->token = xdg_activation_v1_get_activation_token(connection->activation);
    xdg_activation_token_v1_add_listener(connection->token, &tokenListener, connection);
    xdg_activation_token_v1_set_app_id(connection->token, connection->appId.c_str());
    xdg_activation_token_v1_commit(connection->token);
}

const wl_callback_listener roundTripListener{roundTripDone};

} // namespace

WaylandTokenRequest::WaylandTokenRequest(const std::string& appId,
                                         std::function<void(std::string)> done)
    : connection_(std::make_unique<Connection>()), done_(std::move(done)) {
    Connection& connection = *connection_;
    connection.appId = appId;
    connection.display = wl_display_connect(nullptr);
    if (!connection.display) {
        // Runs from the event loop, so the caller already holds the request when `done` is called.
        QTimer::singleShot(0, &guard_, [this] { finish({}); });
        return;
    }
    connection.registry = wl_display_get_registry(connection.display);
    wl_registry_add_listener(connection.registry, &registryListener, &connection);
    connection.roundTrip = wl_display_sync(connection.display);
    wl_callback_add_listener(connection.roundTrip, &roundTripListener, &connection);
    notifier_ = std::make_unique<QSocketNotifier>(wl_display_get_fd(connection.display),
                                                  QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &guard_, [this] { dispatch(); });
    wl_display_flush(connection.display);
}

// Defined here because the header leaves Connection incomplete, and unique_ptr needs the whole
// type to delete it.
WaylandTokenRequest::~WaylandTokenRequest() = default;

// The answer is taken once libwayland has returned: `done` may end this request.
void WaylandTokenRequest::dispatch() {
    Connection& connection = *connection_;
    if (wl_display_dispatch(connection.display) < 0) {
        finish({});
        return;
    }
    // Listeners only queue their requests: without this flush, the token request could stay in the
    // buffer while its answer is awaited.
    wl_display_flush(connection.display);
    if (connection.answer)
        finish(*connection.answer);
}

void WaylandTokenRequest::finish(std::string token) {
    notifier_.reset();
    if (!done_)
        return;
    // `done` may destroy this request and its members, so the function runs from a local copy and
    // no member is touched afterwards. Clearing done_ first makes a second finish() do nothing.
    const std::function<void(std::string)> done = std::move(done_);
    done_ = nullptr;
    done(std::move(token));
}

} // namespace kalderis
