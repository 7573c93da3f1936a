#pragma once

#include "support/run_process.h"
#include "support/screen_reader.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalderis::test {

// Debian's sway, and its IPC client.
inline constexpr const char* kSway = "/usr/bin/sway";
inline constexpr const char* kSwaymsg = "/usr/bin/swaymsg";

// A window as the compositor shows it.
struct SwayView {
    pid_t pid = -1;
    std::string appId;
    bool focused = false;
    bool urgent = false;
    // Floating over the tiles, rather than given a tile.
    bool floating = false;
    int width = 0;
    int height = 0;
};

using Views = std::vector<SwayView>;

// A headless sway of the test's own. sway refuses to run as root, so it runs as the user
// "nobody", with a private runtime folder and a home in `folder`, and so do the programs under
// test, which must lie where that user can read them. Ends, with what it started, with the object.
class SwaySession {
  public:
    // `config` is sway's configuration file's text.
    SwaySession(const std::filesystem::path& folder, const std::string& config);
    ~SwaySession();
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    // Whether sway runs; when not, why() says what failed.
    bool running() const { return why_.empty(); }
    const std::string& why() const { return why_; }

    // Starts `program` with `arguments` as the user, on this compositor, in the background.
    std::unique_ptr<Program> start(const std::filesystem::path& program,
                                   const std::vector<std::string>& arguments = {});
    // Runs `program` as the user, on this compositor, until it ends or `timeout` passed.
    ProcessResult run(const std::filesystem::path& program, std::chrono::milliseconds timeout);

    // Every window, as `swaymsg -t get_tree` tells them.
    Views views() const;
    // The windows once `done` holds for them, at most `timeout` later; nothing when it never did.
    std::optional<Views> waitFor(const std::function<bool(const Views&)>& done,
                                 std::chrono::milliseconds timeout) const;

  private:
    // The command line that runs `program` as the user, in the session's environment only.
    std::vector<std::string> asUser(const std::filesystem::path& program,
                                    const std::vector<std::string>& arguments = {}) const;

    std::filesystem::path folder_;
    std::filesystem::path runtime_;
    std::string waylandDisplay_;
    std::string swaySocket_;
    std::unique_ptr<Program> sway_;
    std::string why_;
};

// The view of the program with process id `pid`, when it shows one.
const SwayView* viewOf(const Views& views, pid_t pid);

} // namespace kalderis::test
