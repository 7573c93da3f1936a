#include "platform/linux/display.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace kalderis {
namespace {

// How long a connection on the loopback interface may take before the display counts as one that
// only the window system can tell about: a refusal there comes at once.
constexpr int loopbackWait = 1000; // milliseconds

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// A variable as the line about an unreachable display names it.
std::string described(const char* name) {
    const std::optional<std::string> value = environment(name);
    return value && !value->empty() ? std::string(name) + "=" + *value
                                    : std::string(name) + " is not set";
}

// Whether a stream socket at `address` takes a connection. A listener whose queue is full is
// there all the same; a connection still under way when the wait ends cannot be judged here.
bool connects(int family, const sockaddr* address, socklen_t length, int wait) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool connected = ::connect(fd, address, length) == 0 || errno == EAGAIN;
    if (!connected && (errno == EINPROGRESS || errno == EINTR)) {
        pollfd pending{fd, POLLOUT, 0};
        const int ready = ::poll(&pending, 1, wait);
        int error = 0;
        socklen_t size = sizeof error;
        connected = ready == 0 ||
                    (ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                     error == 0);
    }
    ::close(fd);
    return connected;
}

// A local socket, by its path or (`abstract`) by its name in Linux's abstract namespace.
bool localSocketAnswers(std::string_view path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.empty() || offset + path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               path.size() + (abstract ? 0 : 1));
    return connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, 0);
}

bool loopbackAnswers(unsigned port) {
    if (port > 65535)
        return false;
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_port = htons(static_cast<std::uint16_t>(port));
    four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_port = four.sin_port;
    six.sin6_addr = in6addr_loopback;
    return connects(AF_INET, reinterpret_cast<const sockaddr*>(&four), sizeof four, loopbackWait) ||
           connects(AF_INET6, reinterpret_cast<const sockaddr*>(&six), sizeof six, loopbackWait);
}

// A whole unsigned number of decimal digits at the start of `text`, which it then leaves.
std::optional<unsigned> number(std::string_view& text) {
    unsigned value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && value < 100000)
        value = value * 10 + static_cast<unsigned>(text[digits++] - '0');
    if (digits == 0)
        return std::nullopt;
    text.remove_prefix(digits);
    return value;
}

// DISPLAY as libxcb reads it: the path of a socket, or [protocol/][host]:display[.screen]. Read
// here, not by xcb_parse_display: linking libxcb (with libXau and libXdmcp) into the Qt-free
// launcher added 0.6-0.8 ms to every start, --version and --self-check included (500 starts of
// each, alternating), for a parse of forty lines. A
// display on this machine is tried at its socket (in the abstract namespace, then on disk) and,
// without protocol and host, at its loopback port; a display on another host only the window
// system can try, since a name lookup or a connection there may wait on the network.
bool xDisplayAnswers() {
    const std::optional<std::string> display = environment("DISPLAY");
    if (!display || display->empty())
        return false;
    std::string_view name = *display;
    if (name.front() == '/') {
        const std::size_t dot = name.rfind('.');
        std::string_view screen = dot == std::string_view::npos ? "" : name.substr(dot + 1);
        const bool hasScreen = number(screen) && screen.empty();
        return localSocketAnswers(name, false) ||
               (hasScreen && localSocketAnswers(name.substr(0, dot), false));
    }
    std::optional<std::string_view> protocol;
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
        protocol = name.substr(0, slash);
        name.remove_prefix(slash + 1);
    }
    const std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view host = name.substr(0, colon);
    std::string_view rest = name.substr(colon + 1);
    const std::optional<unsigned> displayNumber = number(rest);
    if (!displayNumber)
        return false;
    if (!rest.empty()) {
        if (rest.front() != '.')
            return false;
        rest.remove_prefix(1);
        if (!number(rest) || !rest.empty())
            return false;
    }
    if (protocol != "unix" && !host.empty() && host != "unix")
        return !protocol || protocol == "tcp" || protocol == "inet" || protocol == "inet6";
    if (protocol && protocol != "unix")
        return false;
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(*displayNumber);
    return localSocketAnswers(socket, true) || localSocketAnswers(socket, false) ||
           (!protocol && host.empty() && loopbackAnswers(6000 + *displayNumber));
}

// The compositor's socket as libwayland finds it (wl_display_connect would also speak to it, and
// bring libwayland-client into the launcher): WAYLAND_DISPLAY (by default "wayland-0") in
// XDG_RUNTIME_DIR, or at WAYLAND_DISPLAY's absolute path. A socket handed over as a descriptor in
// WAYLAND_SOCKET only the window system can try.
bool waylandDisplayAnswers() {
    if (environment("WAYLAND_SOCKET"))
        return true;
    const std::string name = environment("WAYLAND_DISPLAY").value_or("wayland-0");
    if (!name.empty() && name.front() == '/')
        return localSocketAnswers(name, false);
    const std::optional<std::string> runtime = environment("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty() || runtime->front() != '/')
        return false;
    return localSocketAnswers(*runtime + "/" + name, false);
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        if (end > start)
            parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The plugins in the order that Qt 6.4 tries them, which Qt tells no one before it has tried and,
// failing, aborted with its own message: its -platform argument wins over
// QT_QPA_PLATFORM, which wins over its own choice. Qt looks for WAYLAND_DISPLAY and DISPLAY being
// set, even when empty.
std::vector<std::string> pluginsQtTries(const std::vector<std::string>& arguments) {
    std::optional<std::string> chosen;
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "-platform" || arguments[i] == "--platform")
            chosen = arguments[++i];
    }
    if (!chosen) {
        if (std::optional<std::string> configured = environment("QT_QPA_PLATFORM");
            configured && !configured->empty())
            chosen = std::move(configured);
    }
    if (chosen)
        return split(*chosen);
    std::vector<std::string> plugins;
    if (environment("WAYLAND_DISPLAY") || environment("XDG_SESSION_TYPE") == "wayland")
        plugins.push_back("wayland");
    plugins.push_back("xcb");
    return plugins;
}

} // namespace

DisplayCheck checkDisplay(const std::vector<std::string>& arguments) {
    DisplayCheck check;
    const std::vector<std::string> plugins = pluginsQtTries(arguments);
    for (const std::string& plugin : plugins) {
        const std::string_view name = std::string_view(plugin).substr(0, plugin.find(':'));
        const bool answers = name == "xcb"                 ? xDisplayAnswers()
                             : name.starts_with("wayland") ? waylandDisplayAnswers()
                                                           : true;
        if (answers)
            check.answering.push_back(plugin);
    }
    if (!plugins.empty()) {
        const std::string_view first =
            std::string_view(plugins.front()).substr(0, plugins.front().find(':'));
        if (first == "xcb")
            check.asked = described("DISPLAY");
        else if (first.starts_with("wayland"))
            check.asked = described("WAYLAND_DISPLAY");
    }
    return check;
}

} // namespace kalderis
