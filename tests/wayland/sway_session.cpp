/*
 * Starts sway through setpriv with an emptied environment and takes it as ready once two sockets
 * appear in the runtime folder. Programs under test connect through the Wayland socket; questions
 * about windows go through the IPC socket to swaymsg, whose JSON tree is flattened into a list.
 * Starting programs and listing windows rely on the socket names the constructor found, so
 * running() has to hold first. Waiting is polling: each round fetches a new list, and the one that
 * met the condition is returned.
 */
#include "wayland/sway_session.h"

#include "reliability/restricted_process.h"
#include "support/files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

namespace kalderis::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Qt's Wayland plugin leaves objects of its display behind at exit; none is the program's own.
// Fast unwinding stops inside libwayland, which has no frame pointers, before the frame that
// names Qt's plugin.
constexpr const char* kLeaksOfQtsWaylandPlugin = "leak:libQt6WaylandClient.so\n";

// Collects windows depth first. `floating` is handed down, so a window nested in the "nodes" of a
// floating container counts as floating too.
void walk(const QJsonObject& node, Views& views, bool floating = false) {
    // A missing "pid" reads as 0, so nodes without a process, such as outputs and workspaces, add
    // no view but are still descended into.
    if (node["pid"].toInt() > 0) {
        const QJsonObject geometry = node["geometry"].toObject();
        views.push_back({.pid = node["pid"].toInt(),
                         .appId = node["app_id"].toString().toStdString(),
                         .focused = node["focused"].toBool(),
                         .urgent = node["urgent"].toBool(),
                         .floating = floating,
                         .width = geometry["width"].toInt(),
                         .height = geometry["height"].toInt()});
    }
    for (const QJsonValue child : node["nodes"].toArray())
        walk(child.toObject(), views, floating);
    for (const QJsonValue child : node["floating_nodes"].toArray())
        walk(child.toObject(), views, true);
}

// An unset variable becomes an empty string, because a std::string must not be built from a null
// pointer.
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The sockets that sway made in `runtime`: its Wayland display and its IPC socket.
std::pair<std::string, std::string> socketsIn(const fs::path& runtime) {
    // The display stays a bare name, which Wayland clients look up in XDG_RUNTIME_DIR, while the
    // IPC socket is kept as a full path for SWAYSOCK.
    std::string display;
    std::string ipc;
    std::error_code unreadable;
    // A folder that cannot be read yields no entries instead of an exception; both results are
    // then empty and the constructor's loop tries again.
    for (const fs::directory_entry& entry : fs::directory_iterator(runtime, unreadable)) {
        const std::string name = entry.path().filename().string();
        // The lock file lies beside the socket under the same name: of "wayland-1" and
        // "wayland-1.lock" only the first is a display.
        if (name.starts_with("wayland-") && !name.ends_with(".lock"))
            display = name;
        if (name.starts_with("sway-ipc.") && name.ends_with(".sock"))
            ipc = entry.path().string();
    }
    return {display, ipc};
}

} // namespace

SwaySession::SwaySession(const fs::path& folder, const std::string& config)
    : folder_(folder), runtime_(folder / "runtime") {
    // sway creates its sockets in the runtime folder as "nobody", so the folders are handed over
    // before it starts.
    for (const fs::path& own : {runtime_, folder / "home"}) {
        fs::create_directories(own);
        giveToNobody(own, fs::perms::owner_all);
    }
    writeFile(folder / "sway.config", config);
    writeFile(folder / "lsan-suppressions.txt", kLeaksOfQtsWaylandPlugin);
    // The log is opened here, before setpriv changes the user, so "nobody" needs no permission to
    // open it.
    const int log = ::open((folder / "sway.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    sway_ = std::make_unique<Program>(
        "/usr/bin/setpriv",
        std::vector<std::string>{"--reuid=" + std::to_string(nobodyUser()),
                                 "--regid=" + std::to_string(nobodyGroup()), "--clear-groups",
                                 "env", "-i", "XDG_RUNTIME_DIR=" + runtime_.string(),
                                 "HOME=" + (folder / "home").string(), "WLR_BACKENDS=headless",
                                 "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", kSway, "-c",
                                 (folder / "sway.config").string()},
        Environment{}, Streams{.output = log, .error = log});
    ::close(log);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Both sockets are needed, and one may appear before the other.
    while (waylandDisplay_.empty() || swaySocket_.empty()) {
        // A wait of 0ms only checks whether sway has ended, so an early exit is reported at once
        // and not after the full 20 seconds.
        if (sway_->waitForExit(0ms) || std::chrono::steady_clock::now() > deadline) {
            why_ = "sway did not start; its log:\n" + readFile(folder / "sway.log");
            return;
        }
        std::this_thread::sleep_for(50ms);
        std::tie(waylandDisplay_, swaySocket_) = socketsIn(runtime_);
    }
}

SwaySession::~SwaySession() = default;

std::vector<std::string> SwaySession::asUser(const fs::path& program,
                                             const std::vector<std::string>& arguments) const {
    // The order matters: setpriv's options, then env with its assignments, then the program and
    // its arguments. Since `env -i` drops everything inherited, the sanitizer options of the test
    // run are passed on by name; LSAN_OPTIONS is set anew, with slow unwinding so that the
    // suppression can match.
    std::vector<std::string> words = {
        "--reuid=" + std::to_string(nobodyUser()),
        "--regid=" + std::to_string(nobodyGroup()),
        "--clear-groups",
        "env",
        "-i",
        "XDG_RUNTIME_DIR=" + runtime_.string(),
        "WAYLAND_DISPLAY=" + waylandDisplay_,
        "QT_QPA_PLATFORM=wayland",
        "HOME=" + (folder_ / "home").string(),
        "ASAN_OPTIONS=" + environmentValue("ASAN_OPTIONS"),
        "UBSAN_OPTIONS=" + environmentValue("UBSAN_OPTIONS"),
        "LSAN_OPTIONS=suppressions=" + (folder_ / "lsan-suppressions.txt").string() +
            ":fast_unwind_on_malloc=0:print_suppressions=0",
        program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

std::unique_ptr<Program> SwaySession::start(const fs::path& program,
                                            const std::vector<std::string>& arguments) {
    return std::make_unique<Program>("/usr/bin/setpriv", asUser(program, arguments), Environment{},
                                     kErrorsShown);
}

ProcessResult SwaySession::run(const fs::path& program, std::chrono::milliseconds timeout) {
    return runProcess("/usr/bin/setpriv", asUser(program), {}, folder_, timeout);
}

// When swaymsg gives no valid JSON, the document's object is empty and so is the list: a failed
// query looks like a session without windows.
Views SwaySession::views() const {
    const ProcessResult tree =
        runProcess(kSwaymsg, {"-t", "get_tree"}, {{"SWAYSOCK", swaySocket_}}, folder_);
    Views views;
    walk(QJsonDocument::fromJson(QByteArray::fromStdString(tree.standardOutput)).object(), views);
    return views;
}

std::optional<Views> SwaySession::waitFor(const std::function<bool(const Views&)>& done,
                                          std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so even a zero timeout gets one query. A slow
    // query can make the wait overrun.
    for (;;) {
        Views now = views();
        if (done(now))
            return now;
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(100ms);
    }
}

// The result points into `views` and holds only while that list lives unchanged. With several
// windows of one process, the first in tree order is taken.
const SwayView* viewOf(const Views& views, pid_t pid) {
    for (const SwayView& view : views) {
        if (view.pid == pid)
            return &view;
    }
    return nullptr;
}

} // namespace kalderis::test
