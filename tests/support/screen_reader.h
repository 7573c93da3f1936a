#pragma once

#include "support/x_server.h"

#include <sys/types.h>

#include <QJsonObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kalderis::test {

using Environment = std::map<std::string, std::string>;
using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

// One object as a screen reader is told of it; depth counts from the window (0).
struct Accessible {
    std::string role;
    std::string name;
    std::string description;
    std::set<std::string> states;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int depth = 0;

    bool has(const std::string& state) const { return states.contains(state); }
};

// One event a screen reader received, with its source's role and name and any text it carried.
struct AccessibilityEvent {
    std::string type;
    int detail1 = 0;
    int detail2 = 0;
    std::string text;
    std::string role;
    std::string name;
};

// Where a background program's standard streams go: descriptors of the test's, or /dev/null
// (-1); `extra` becomes its descriptor 3.
struct Streams {
    int input = -1;
    int output = -1;
    int error = -1;
    int extra = -1;
};

// A program under test writes its errors (a sanitizer's report included) among the test's own.
inline constexpr Streams kErrorsShown{.error = 2};

// A program running in the background, ended (SIGTERM) with the object unless it ended before;
// with `ownGroup`, everything it started goes with it.
class Program {
  public:
    Program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const Environment& environment, Streams streams = {}, bool ownGroup = false);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once the program ended within `timeout`, as runProcess gives it.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    bool ownGroup_ = false;
    std::optional<int> status_;
};

// A session bus of the test's own on which the accessibility bus starts when first asked for,
// with a screen reader's setting on (Qt then turns its bridge on by itself). Everything it
// starts, the accessibility bus and its registry included, ends with the object.
class AccessibilityBus {
  public:
    // `session`: the environment of the session (display, runtime folder); `folder` holds the
    // bus's configuration.
    AccessibilityBus(const Environment& session, const std::filesystem::path& folder);

    bool running() const { return !address_.empty(); }
    const std::string& why() const { return why_; }
    // DBUS_SESSION_BUS_ADDRESS of the session.
    const std::string& address() const { return address_; }

  private:
    std::unique_ptr<Program> daemon_;
    std::string address_;
    std::string why_;
};

// The reader (tests/atspi/reader.py), a separate process on the bus, as an assistive technology
// runs. Every question waits for its answer; a reader that stops answering fails the question.
class ScreenReader {
  public:
    ScreenReader(const Environment& environment, const std::filesystem::path& folder);
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    bool running() const { return why_.empty(); }
    const std::string& why() const { return why_; }

    // Waits until an application of that name (Qt: its applicationName()) is on the bus; the
    // questions below are about it.
    bool waitForApplication(const std::string& name, std::chrono::milliseconds timeout = 10s);
    // The focused object of the application's active window.
    std::optional<Accessible> focused();
    // The application's active window (else the one it shows) and all in it, depth first.
    std::vector<Accessible> window();
    // Forgets the events received so far, e.g. before pressing a key.
    void clearEvents();
    // The first event since the last clearEvents() whose type starts with `type`, e.g.
    // "object:state-changed:focused"; events before it are dropped.
    std::optional<AccessibilityEvent> waitForEvent(const std::string& type,
                                                   std::chrono::milliseconds timeout = 5s);
    // The same for the first one of which `wanted` holds, e.g. from an object of some role.
    std::optional<AccessibilityEvent>
    waitForEvent(const std::string& type,
                 const std::function<bool(const AccessibilityEvent&)>& wanted,
                 std::chrono::milliseconds timeout = 5s);
    // Every event since the reader started.
    std::vector<AccessibilityEvent> events();

    // One command and its answer; "ok" false with "why" when the reader said no or stopped.
    QJsonObject ask(const std::string& command, std::chrono::milliseconds timeout = 5s);

  private:
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);

    std::unique_ptr<Program> process_;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
    std::filesystem::path errors_;
    std::string why_;
};

// A test on an X server with an accessibility bus and a screen reader on it; skipped, saying
// which, when a piece is missing.
class ScreenReaderTest : public XServerTest {
  protected:
    void SetUp() override;

    // The session's environment with the bus: a Qt program started with it is accessible.
    Environment accessibleEnvironment() const;
    // Gives the keyboard to the first visible window of that X class (Xvfb has no window
    // manager to do it), waiting for it to show up and then for the reader to hear where the
    // focus went in it.
    bool focusWindow(const std::string& windowClass);
    // Presses keys on the X server's keyboard, in xdotool's names: "Tab", "shift+Tab",
    // "Return", "Escape", "space".
    bool press(const std::string& keys);
    // Presses `keys` and waits for the first event of `type` after them: one step of a walk by
    // keyboard, e.g. "Tab" and "focus:", then focused() and window() tell where it went.
    std::optional<AccessibilityEvent> pressAndWaitFor(const std::string& keys,
                                                      const std::string& type,
                                                      std::chrono::milliseconds timeout = 5s);

    std::unique_ptr<AccessibilityBus> bus;
    std::unique_ptr<ScreenReader> reader;
};

} // namespace kalderis::test
