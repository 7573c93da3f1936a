/*
 * Lets a test perceive a program as a screen reader does. Program starts and ends the helper
 * processes; through it AccessibilityBus runs a private session bus and ScreenReader runs a Python
 * script, to which it sends command lines and from which it gets one JSON line per answer.
 * ScreenReaderTest joins them and sends focus and keys with xdotool. The bus has to run before the
 * reader, whose environment carries the bus address, and either one keeps the reason in `why_`
 * when it cannot start.
 */
#include "support/screen_reader.h"

#include "support/files.h"
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <sstream>

namespace kalderis::test {
namespace {

namespace fs = std::filesystem;

// Variables of the test's own environment that would lead a program to another bus or force
// accessibility on: what is tested is that the bus alone turns it on.
const std::set<std::string> kForeignBus = {"AT_SPI_BUS_ADDRESS", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON",
                                           "QT_ACCESSIBILITY", "NO_AT_BRIDGE"};

constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
// Debian's interpreter, where python3-pyatspi installs; a python3 earlier on PATH may lack it.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kXdotool = "/usr/bin/xdotool";

std::string text(const QJsonValue& value) {
    return value.toString().toStdString();
}

// Members missing from the JSON object become empty text, 0 or an empty set, because Qt's
// conversions fall back to those values.
Accessible accessibleOf(const QJsonObject& object) {
    Accessible accessible{.role = text(object["role"]),
                          .name = text(object["name"]),
                          .description = text(object["description"]),
                          .states = {},
                          .x = object["x"].toInt(),
                          .y = object["y"].toInt(),
                          .width = object["width"].toInt(),
                          .height = object["height"].toInt(),
                          .depth = object["depth"].toInt()};
    for (const QJsonValue& state : object["states"].toArray())
        accessible.states.insert(text(state));
    return accessible;
}

AccessibilityEvent eventOf(const QJsonObject& object) {
    return {.type = text(object["type"]),
            .detail1 = object["detail1"].toInt(),
            .detail2 = object["detail2"].toInt(),
            .text = text(object["text"]),
            .role = text(object["role"]),
            .name = text(object["name"])};
}

// Has the same `ok` member that callers look at in the script's answers, so they handle a stopped
// reader like a negative answer.
QJsonObject failure(const std::string& why) {
    return {{"ok", false}, {"why", QString::fromStdString(why)}};
}

} // namespace

// The texts and pointer lists are built before fork, so the child only has to set up its streams
// and exec. Variables in kForeignBus are not inherited, but one that `environment` sets itself
// still goes in. A failed exec shows up later as exit status 127.
Program::Program(const fs::path& program, const std::vector<std::string>& arguments,
                 const Environment& environment, Streams streams, bool ownGroup)
    : ownGroup_(ownGroup) {
    std::vector<std::string> argumentTexts{program.string()};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<std::string> environmentTexts = childEnvironment(environment, kForeignBus);
    std::vector<char*> envp = pointers(environmentTexts);
    pid_ = fork();
    if (pid_ == 0) {
        // The child leads a new group whose number is its own pid, so the destructor can signal
        // the whole group through `-pid_`.
        if (ownGroup)
            setpgid(0, 0);
        const int quiet = open("/dev/null", O_RDWR);
        const int targets[] = {streams.input, streams.output, streams.error, streams.extra};
        // A negative entry means not given: input, output and error then get /dev/null, while
        // descriptor 3 is left alone. dup2 clears close-on-exec on the copy, so a stream opened
        // with that flag reaches the new program only under its target number.
        for (int target = 0; target < 4; ++target) {
            if (targets[target] >= 0 || target < 3)
                dup2(targets[target] >= 0 ? targets[target] : quiet, target);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
}

Program::~Program() {
    // After a failed fork `pid_` is -1, which kill would take as every process it may signal. A
    // group is signalled even when its leader has already been reaped, since processes the leader
    // started may still be in it.
    if (pid_ <= 0 || (status_ && !ownGroup_))
        return;
    kill(ownGroup_ ? -pid_ : pid_, SIGTERM);
    if (!waitForExit(5s)) {
        kill(ownGroup_ ? -pid_ : pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Checks every 10 ms without blocking and keeps the status once the child is reaped, because a
// second waitpid would no longer find it. The check comes before the deadline test, so a timeout
// of 0 still looks once. An empty result means the program is still running.
std::optional<int> Program::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = statusOf(status);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            break;
        } else {
            usleep(10000);
        }
    }
    return status_;
}

AccessibilityBus::AccessibilityBus(const Environment& session, const fs::path& folder) {
    for (const char* piece : {kDaemon, kBusLauncher}) {
        if (!fs::exists(piece)) {
            why_ = std::string(piece) + " is missing (packages dbus and at-spi2-core)";
            return;
        }
    }
    // The accessibility bus starts, as in a desktop session, when first asked for; its launcher
    // says that a screen reader runs.
    fs::create_directories(folder / "services");
    writeFile(folder / "services/org.a11y.Bus.service",
              std::string("[D-BUS Service]\nName=org.a11y.Bus\nExec=") + kBusLauncher +
                  " --a11y=1 --screen-reader=1\n");
    // With `unix:dir=` the daemon picks a socket name in the folder itself, so the address is
    // known only once the daemon has printed it.
    writeFile(folder / "session.conf",
              "<busconfig>\n"
              "  <type>session</type>\n"
              "  <listen>unix:dir=" +
                  folder.string() +
                  "</listen>\n"
                  "  <servicedir>" +
                  (folder / "services").string() +
                  "</servicedir>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow eavesdrop=\"true\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
    int addressPipe[2];
    if (pipe2(addressPipe, O_CLOEXEC) != 0) {
        why_ = "no pipe";
        return;
    }
    // The write end becomes the daemon's descriptor 3 through `extra`, matching
    // `--print-address=3`. The daemon gets its own group, so ending it also signals the processes
    // still in that group.
    daemon_ = std::make_unique<Program>(
        kDaemon,
        std::vector<std::string>{"--config-file=" + (folder / "session.conf").string(), "--nofork",
                                 "--print-address=3"},
        session, Streams{.extra = addressPipe[1]}, true);
    // With this copy left open, a daemon that died early would be noticed only when the 10 s poll
    // ran out, not at once by the end of the pipe.
    close(addressPipe[1]);
    pollfd waiting{addressPipe[0], POLLIN, 0};
    char byte = 0;
    std::string address;
    // The address ends at the newline; the 10 s limit applies to each byte, not to the whole line.
    while (poll(&waiting, 1, 10000) == 1 && read(addressPipe[0], &byte, 1) == 1 && byte != '\n')
        address += byte;
    close(addressPipe[0]);
    if (address.empty()) {
        why_ = "the session bus did not start";
        return;
    }
    address_ = address;
}

ScreenReader::ScreenReader(const Environment& environment, const fs::path& folder)
    : errors_(folder / "reader.log") {
    if (!fs::exists(kPython)) {
        why_ = std::string(kPython) + " is missing (package python3)";
        return;
    }
    fs::create_directories(folder);
    int ends[2];
    // One socket pair serves both directions: the script gets `ends[1]` as input and output, and
    // this side keeps `ends[0]` as both `input_` and `output_`, which is why the destructor closes
    // only one of them. Being a socket, it also takes the send flag that `ask` uses.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        why_ = "no socket pair";
        return;
    }
    // The script's error output goes to a file, so that failure messages can quote it after the
    // script has ended.
    const int errors = open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    process_ = std::make_unique<Program>(
        kPython, std::vector<std::string>{KALDERIS_SCREEN_READER_SCRIPT}, environment,
        Streams{.input = ends[1], .output = ends[1], .error = errors});
    // The script holds its own copy. This one must go, or a read here would wait out its timeout
    // instead of seeing the end when the script exits.
    close(ends[1]);
    close(errors);
    input_ = output_ = ends[0];
    // The first line from the script must be a JSON object whose `ready` is true. Otherwise the
    // log becomes part of `why_`, where SetUp looks for a missing Python module.
    const std::optional<std::string> ready = readLine(10s);
    if (!ready || !QJsonDocument::fromJson(QByteArray::fromStdString(*ready))["ready"].toBool())
        why_ = "the screen reader did not start: " + readFile(errors_);
}

ScreenReader::~ScreenReader() {
    if (input_ >= 0)
        close(input_);
    // The reader ends when its input does; one that does not is ended with its Program.
    if (process_)
        process_->waitForExit(2s);
}

// Returns the next line without its newline and keeps the rest in `buffered_` for the next call:
// if "a\nb" has arrived, it returns "a" and leaves "b". When the time runs out or the socket ends
// first, it returns nothing and the incomplete line stays buffered.
std::optional<std::string> ScreenReader::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (std::size_t end; (end = buffered_.find('\n')) == std::string::npos;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{output_, POLLIN, 0};
        if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) != 1)
            return std::nullopt;
        char chunk[65536];
        const ssize_t count = read(output_, chunk, sizeof chunk);
        if (count <= 0)
            return std::nullopt;
        buffered_.append(chunk, static_cast<std::size_t>(count));
    }
    const std::size_t end = buffered_.find('\n');
    std::string line = buffered_.substr(0, end);
    buffered_.erase(0, end + 1);
    return line;
}

// Sends one command line and takes the next line as its answer. An answer that is not a JSON
// object becomes an empty object, whose `ok` reads as false.
QJsonObject ScreenReader::ask(const std::string& command, std::chrono::milliseconds timeout) {
    if (!running())
        return failure(why_);
    const std::string line = command + "\n";
    // MSG_NOSIGNAL makes a send to an ended script fail with an error; without it SIGPIPE would by
    // default end the whole test process.
    if (send(input_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return failure("the screen reader stopped: " + readFile(errors_));
    // The reader keeps its own time for waits; this only catches a reader that hangs.
    const std::optional<std::string> answer = readLine(timeout + 5s);
    if (!answer)
        return failure("no answer to \"" + command + "\": " + readFile(errors_));
    return QJsonDocument::fromJson(QByteArray::fromStdString(*answer)).object();
}

// The script does the waiting and is told its limit in milliseconds: 5 s for "demo" sends "app
// 5000 demo".
bool ScreenReader::waitForApplication(const std::string& name, std::chrono::milliseconds timeout) {
    return ask("app " + std::to_string(timeout.count()) + " " + name, timeout)["ok"].toBool();
}

std::optional<Accessible> ScreenReader::focused() {
    const QJsonObject answer = ask("focused");
    if (!answer["ok"].toBool())
        return std::nullopt;
    return accessibleOf(answer["object"].toObject());
}

// An answer without `objects`, such as a failed one, gives an empty list.
std::vector<Accessible> ScreenReader::window() {
    std::vector<Accessible> objects;
    for (const QJsonValue& object : ask("tree")["objects"].toArray())
        objects.push_back(accessibleOf(object.toObject()));
    return objects;
}

void ScreenReader::clearEvents() {
    ask("clear");
}

std::optional<AccessibilityEvent> ScreenReader::waitForEvent(const std::string& type,
                                                             std::chrono::milliseconds timeout) {
    const QJsonObject answer = ask("wait " + type + " " + std::to_string(timeout.count()), timeout);
    if (!answer["ok"].toBool())
        return std::nullopt;
    return eventOf(answer["event"].toObject());
}

std::optional<AccessibilityEvent>
ScreenReader::waitForEvent(const std::string& type,
                           const std::function<bool(const AccessibilityEvent&)>& wanted,
                           std::chrono::milliseconds timeout) {
    // One deadline covers all rounds, so events that `wanted` rejects do not lengthen the wait: of
    // 3 s, a rejection after 1 s leaves about 2 s for the next round. An empty event means the
    // script found none in time, and it is returned as such.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        const std::optional<AccessibilityEvent> event = waitForEvent(type, left);
        if (!event || wanted(*event))
            return event;
    }
}

std::vector<AccessibilityEvent> ScreenReader::events() {
    std::vector<AccessibilityEvent> received;
    for (const QJsonValue& event : ask("events")["events"].toArray())
        received.push_back(eventOf(event.toObject()));
    return received;
}

// Starts things in the order they need each other: the base class's setup, the bus, then the
// reader with the bus address. A missing tool or bus skips the test, while a reader that is
// installed but does not start fails it.
void ScreenReaderTest::SetUp() {
    XServerTest::SetUp();
    // A skip inside the base SetUp returns only from that method, so it has to be asked for here
    // before more is started.
    if (IsSkipped())
        return;
    if (!fs::exists(kXdotool))
        GTEST_SKIP() << kXdotool << " is missing (package xdotool)";
    bus = std::make_unique<AccessibilityBus>(sessionEnvironment(), temp / "bus");
    if (!bus->running())
        GTEST_SKIP() << "no accessibility bus: " << bus->why();
    reader = std::make_unique<ScreenReader>(accessibleEnvironment(), temp / "reader");
    if (!reader->running()) {
        // Python writes these words to the log when an import is not installed; that is a gap in
        // the machine's setup, not a failure of the program under test.
        if (reader->why().find("No module named") != std::string::npos)
            GTEST_SKIP() << "no screen reader (package python3-pyatspi): " << reader->why();
        FAIL() << reader->why();
    }
}

// Reads `bus`, so it may be called only after SetUp has created it. A program has to be started
// with this environment to be on the same bus as the reader.
Environment ScreenReaderTest::accessibleEnvironment() const {
    Environment environment = sessionEnvironment();
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
    return environment;
}

// xdotool reads the class as a regular expression, and the anchors make it match whole: "demo"
// does not find "demo2". Its `--sync` waits for the window to appear, which the 10 s limit bounds.
// The reader is asked only if xdotool succeeded.
bool ScreenReaderTest::focusWindow(const std::string& windowClass) {
    // Qt tells of the focus in the window once it is active, after the X server says so, or
    // before when it activates the window itself (a modal alert); a step of a walk taken before
    // that would take this event for its own.
    // A program that activates its own window may do so before Qt's bridge is on the bus: then
    // no focus event ever comes, and the reader asks where the focus is instead.
    return runProcess(kXdotool,
                      {"search", "--sync", "--onlyvisible", "--class", "^" + windowClass + "$",
                       "windowfocus", "--sync"},
                      sessionEnvironment(), temp.path(), 10s)
                   .exitStatus == 0 &&
           (reader->waitForEvent("focus:", 2s) || reader->focused().has_value());
}

// Splits at white space and presses the words in order: "Tab ctrl+a" gives two arguments, Tab and
// then ctrl+a. True means that xdotool ended well, not that the program has already handled the
// keys.
bool ScreenReaderTest::press(const std::string& keys) {
    std::vector<std::string> arguments = {"key"};
    std::istringstream words(keys);
    for (std::string key; words >> key;)
        arguments.push_back(key);
    return runProcess(kXdotool, arguments, sessionEnvironment(), temp.path()).exitStatus == 0;
}

std::optional<AccessibilityEvent>
ScreenReaderTest::pressAndWaitFor(const std::string& keys, const std::string& type,
                                  std::chrono::milliseconds timeout) {
    // Clearing comes before the press, so that an event from an earlier step is not taken for the
    // answer to this one; clearing afterwards could throw away the very event awaited.
    reader->clearEvents();
    if (!press(keys))
        return std::nullopt;
    return reader->waitForEvent(type, timeout);
}

} // namespace kalderis::test
