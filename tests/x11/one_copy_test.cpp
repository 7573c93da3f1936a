// A second start of the same copy never opens a second window: the window already open comes
// forward and the new start ends with status 0. A copy of the same bundle in another folder is
// another application with a window of its own. Another user can neither switch this off nor hold
// it, and a long runtime folder path does not break it. Previews for build pipelines always run
// on their own.
#include "reliability/restricted_process.h"
#include "support/bundle_fixture.h"
#include "support/run_process.h"
#include "support/temp_folder.h"
#include "support/x_server.h"

#include <QLockFile>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sstream>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::string>;
using test::ProcessResult;
using ::testing::HasSubstr;
using ::testing::Not;

// Shell functions for the scripts: a program's window by its process, the focus and the windows
// of the device settings tool, each waited for at most 20 s.
const std::string kWindowFunctions = R"sh(
window_of() { timeout 20 xdotool search --sync --onlyvisible --pid "$1" >/dev/null; }
wait_for_class() { timeout 20 xdotool search --sync --onlyvisible --class "^$1\$" >/dev/null; }
count() { xdotool search --onlyvisible --class "^$1\$" | wc -l; }
focused() { [ "$(xdotool getwindowfocus getwindowpid 2>/dev/null)" = "$1" ]; }
wait_for_focus() {
    tries=0
    until focused "$1"; do
        tries=$((tries + 1)); [ "$tries" -gt 200 ] && return 1; sleep 0.1
    done
}
tools() { count 'com\.kalderis\.r460\.center'; }
)sh";

const std::string kRunsAlone = "kalderis: no private folder to meet other copies in; this copy "
                               "runs on its own\n";

// A process of the user "nobody" that holds a lock file at `lock`, as a running copy holds its
// own, and listens on a socket at `socket`, until the object ends.
class Squatter {
  public:
    Squatter(const fs::path& lock, const fs::path& socket) {
        const uid_t user = test::nobodyUser();
        const gid_t group = test::nobodyGroup();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make a pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)
                ::_exit(126);
            QLockFile held(QString::fromStdString(lock.string()));
            held.setStaleLockTime(0);
            const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (!held.tryLock(0) ||
                ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
                    0 ||
                ::listen(listener, 16) != 0)
                ::_exit(1);
            if (::write(ready[1], "1", 1) != 1)
                ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char answer = 0;
        const bool holding = ::read(ready[0], &answer, 1) == 1;
        ::close(ready[0]);
        if (!holding) {
            ::waitpid(pid_, nullptr, 0);
            throw std::runtime_error("nobody could not take the lock at " + lock.string());
        }
    }
    ~Squatter() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;

  private:
    pid_t pid_ = -1;
};

class OneCopy : public test::XServerTest {
  protected:
    void SetUp() override {
        XServerTest::SetUp();
        if (IsSkipped())
            return;
        fs::create_directories(temp / "Applications");
        // The user "nobody" reaches the test's folders, as any user reaches /tmp.
        fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
    }

    // A copy of the device settings tool in `folder`; answers its executable.
    fs::path toolIn(const fs::path& folder) const {
        const fs::path bundle = temp / folder / "KALDERIS R460.app";
        if (!fs::exists(bundle)) {
            fs::create_directories(bundle.parent_path());
            fs::copy(test::builtDeviceBundle(), bundle, fs::copy_options::recursive);
        }
        return bundle / "Contents/MacOS/kalderis";
    }

    // A session of its own in `folder`: a home, and a temporary folder open to every user with
    // the sticky bit, as /tmp is.
    Environment sessionIn(const fs::path& folder) const {
        fs::create_directories(folder / "home");
        fs::create_directories(folder / "tmp");
        fs::permissions(folder / "tmp", fs::perms::all | fs::perms::sticky_bit);
        Environment values = sessionEnvironment();
        values["HOME"] = (folder / "home").string();
        values["XDG_CONFIG_HOME"] = (folder / "home/config").string();
        values["TMPDIR"] = (folder / "tmp").string();
        return values;
    }

    // Runs `script` with sh under the test's X server; its words are $1, $2, ...
    ProcessResult runScript(const std::string& script, const std::vector<std::string>& words,
                            const Environment& environment = {},
                            const std::set<std::string>& unset = {}) {
        std::vector<std::string> arguments = {"-c", kWindowFunctions + script, "sh"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return test::runProcess("/bin/sh", arguments,
                                environment.empty() ? sessionEnvironment() : environment,
                                temp.path(), std::chrono::seconds(120), unset);
    }

    // What another user does, as that user: a real process of "nobody".
    void asNobody(const std::vector<std::string>& command) {
        std::vector<std::string> arguments = {"--reuid=" + std::to_string(test::nobodyUser()),
                                              "--regid=" + std::to_string(test::nobodyGroup()),
                                              "--clear-groups"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        const ProcessResult run = test::runProcess("/usr/bin/setpriv", arguments, {}, "/");
        ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    }

    // The names of the lock and the socket of the tool in Applications, from a run of its own.
    std::vector<std::string> meetingNames() {
        const Environment values = sessionIn(temp / "learning");
        const ProcessResult run =
            runScript(R"sh("$1" & tool=$!; window_of $tool; ls "$2"; kill $tool)sh",
                      {toolIn("Applications").string(), values.at("XDG_RUNTIME_DIR")}, values);
        std::vector<std::string> names;
        std::istringstream lines(run.standardOutput);
        for (std::string line; std::getline(lines, line);)
            names.push_back(line);
        return names;
    }

    std::optional<Squatter> squatter;
};

struct MeetingCase {
    std::string name;
    // Lays out the case's folder and answers the session's environment, changed as the case
    // needs; a variable set to "" is removed.
    std::function<Environment(const fs::path& folder)> prepare;
};

TEST_F(OneCopy, ASecondStartOfTheSameCopyBringsItForwardWhereverTheCopiesMeet) {
    const auto withRuntime = [this](const fs::path& folder, const fs::path& runtime) {
        Environment values = sessionIn(folder);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        values["XDG_RUNTIME_DIR"] = runtime.string();
        return values;
    };
    // With no runtime folder, the copies meet in a folder of the user's own in the temporary
    // folder; another user made one of that name first.
    const auto fallbackTaken = [this](bool asLink) {
        return [this, asLink](const fs::path& folder) {
            Environment values = sessionIn(folder);
            values["XDG_RUNTIME_DIR"] = "";
            const std::string taken = values["TMPDIR"] + "/kalderis-" + std::to_string(getuid());
            if (asLink) {
                asNobody({"mkdir", "-m", "700", values["TMPDIR"] + "/nobody"});
                asNobody({"ln", "-s", values["TMPDIR"] + "/nobody", taken});
            } else {
                asNobody({"mkdir", "-m", "777", taken});
            }
            return values;
        };
    };
    const std::vector<MeetingCase> cases = {
        {"in the private runtime folder",
         [&](const fs::path& folder) { return withRuntime(folder, folder / "runtime"); }},
        {"with a runtime folder path of 105 characters, too long for a socket beside it",
         [&](const fs::path& folder) {
             const std::string start = (folder / "runtime-").string();
             return withRuntime(folder,
                                start + std::string(std::max<int>(0, 105 - start.size()), 'r'));
         }},
        {"without a runtime folder, another user's folder at the temporary fallback",
         fallbackTaken(false)},
        {"without a runtime folder, another user's link at the temporary fallback",
         fallbackTaken(true)},
        {"with a world-writable runtime folder where another user holds the lock",
         [&](const fs::path& folder) {
             const std::vector<std::string> names = meetingNames();
             EXPECT_EQ(names.size(), 2U) << "a lock and a socket";
             Environment values = withRuntime(folder, folder / "shared");
             fs::permissions(folder / "shared", fs::perms::all);
             std::string lock;
             std::string socket;
             for (const std::string& name : names)
                 (name.ends_with(".lock") ? lock : socket) = (folder / "shared" / name).string();
             squatter.emplace(lock, socket);
             return values;
         }},
    };
    const std::string script = R"sh(
"$1" & first=$!
window_of $first || echo "the first start opened no window"
"$2" & other=$!
window_of $other && echo "the copy in Downloads opened its own window"
wait_for_focus $other && echo "it has the focus"
"$1" 2>"$3"; echo "second start: $?"
wait_for_focus $first && echo "the first window has the focus again"
echo "windows: $(tools)"
kill $first $other
)sh";
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const MeetingCase& row = cases[index];
        SCOPED_TRACE(row.name);
        const fs::path folder = temp / ("case-" + std::to_string(index));
        Environment values = row.prepare(folder);
        std::set<std::string> unset;
        for (const auto& [name, value] : values) {
            if (value.empty())
                unset.insert(name);
        }
        std::erase_if(values, [](const auto& entry) { return entry.second.empty(); });

        const ProcessResult run =
            runScript(script,
                      {toolIn("Applications").string(), toolIn("Downloads").string(),
                       (folder / "second.err").string()},
                      values, unset);
        squatter.reset();

        ASSERT_FALSE(run.timedOut);
        EXPECT_THAT(run.standardOutput, Not(HasSubstr("no window")));
        EXPECT_THAT(run.standardOutput, HasSubstr("the copy in Downloads opened its own window\n"
                                                  "it has the focus\n"
                                                  "second start: 0\n"
                                                  "the first window has the focus again\n"
                                                  "windows: 2\n"));
        EXPECT_THAT(test::readFile(folder / "second.err"), Not(HasSubstr("kalderis:")));
    }
}

// With every place to meet another user's, each start still opens its window, and says why the
// next start will too.
TEST_F(OneCopy, WhereNoFolderIsPrivateEveryStartOpensItsWindowAndSaysSo) {
    const fs::path folder = temp / "session";
    Environment values = sessionIn(folder);
    fs::create_directories(folder / "shared");
    fs::permissions(folder / "shared", fs::perms::all);
    values["XDG_RUNTIME_DIR"] = (folder / "shared").string();
    const std::string user = std::to_string(getuid());
    asNobody({"mkdir", "-m", "700", values["TMPDIR"] + "/kalderis-" + user});
    const fs::path cacheFallback = folder / "home/.cache" / ("kalderis-" + user);
    fs::create_directories(cacheFallback);
    test::giveToNobody(cacheFallback, fs::perms::owner_all);

    const ProcessResult run = runScript(R"sh(
"$1" 2>"$2/first.err" & first=$!
window_of $first && echo "first window"
"$1" 2>"$2/second.err" & second=$!
window_of $second && echo "second window"
echo "windows: $(tools)"
kill $first $second
)sh",
                                        {toolIn("Applications").string(), folder.string()}, values);

    ASSERT_FALSE(run.timedOut);
    EXPECT_THAT(run.standardOutput, HasSubstr("first window\nsecond window\nwindows: 2\n"));
    EXPECT_THAT(test::readFile(folder / "first.err"), HasSubstr(kRunsAlone));
    EXPECT_THAT(test::readFile(folder / "second.err"), HasSubstr(kRunsAlone));
}

// The lock of a running copy holds however old it is; a copy that crashed leaves its lock and
// socket behind, and the next start takes them over.
TEST_F(OneCopy, TheLockHoldsWhileTheCopyRunsAndIsTakenOverOnceItCrashed) {
    const ProcessResult run =
        runScript(R"sh(
"$1" & crashed=$!
window_of $crashed
touch -d 2000-01-01 "$2"/*.lock
"$1"; echo "start beside a lock from 2000: $?"
echo "windows: $(tools)"
kill -KILL $crashed; wait $crashed
echo "left behind: $(ls "$2" | sed 's/.*\.//' | sort | tr '\n' ' ')"
"$1" & first=$!
window_of $first && echo "a new window"
"$1"; echo "second start: $?"
echo "windows: $(tools)"
kill $first
)sh",
                  {toolIn("Applications").string(), sessionEnvironment().at("XDG_RUNTIME_DIR")});

    ASSERT_FALSE(run.timedOut);
    EXPECT_THAT(run.standardOutput, HasSubstr("start beside a lock from 2000: 0\n"
                                              "windows: 1\n"
                                              "left behind: lock socket \n"
                                              "a new window\n"
                                              "second start: 0\n"
                                              "windows: 1\n"));
}

TEST_F(OneCopy, EachPersonalityHasItsWindowAndAPreviewAlwaysRuns) {
    const std::string script = R"sh(
"$1" & installer=$!
wait_for_class 'com\.kalderis\.r460\.setup'
"$1"; echo "second start: $?"
"$1" --preview-step 1 --render-preview "$3"; echo "preview: $?"
"$2" & tool=$!
wait_for_class 'com\.kalderis\.r460\.center'
"$2"; echo "second tool start: $?"
echo "installer windows: $(count 'com\.kalderis\.r460\.setup')"
echo "tool windows: $(count 'com\.kalderis\.r460\.center')"
kill $installer $tool
)sh";
    const ProcessResult run =
        runScript(script, {(test::builtInstallerBundle() / "Contents/MacOS/kalderis").string(),
                           (test::builtDeviceBundle() / "Contents/MacOS/kalderis").string(),
                           (temp / "preview.png").string()});

    ASSERT_FALSE(run.timedOut);
    EXPECT_THAT(run.standardOutput, HasSubstr("second start: 0\n"));
    EXPECT_THAT(run.standardOutput, HasSubstr("preview: 0\n"));
    EXPECT_THAT(run.standardOutput, HasSubstr("second tool start: 0\n"));
    EXPECT_THAT(run.standardOutput, HasSubstr("installer windows: 1\n"));
    EXPECT_THAT(run.standardOutput, HasSubstr("tool windows: 1\n"));
    EXPECT_TRUE(fs::exists(temp / "preview.png")) << "a preview runs beside an open window";
}

TEST_F(OneCopy, ThePackageInstallerOpensOneCentredWindowForAPackage) {
    const std::string script = R"sh(
"$1" --target "$2" "$3" & first=$!
wait_for_class 'kalderis-package-installer'
"$1" --target "$2" "$3"; echo "second start: $?"
echo "windows: $(count 'kalderis-package-installer')"
eval "$(xdotool getwindowgeometry --shell "$(xdotool search --onlyvisible --class '^kalderis-package-installer$' | head -n 1)")"
echo "centre: $((X + WIDTH / 2)),$((Y + HEIGHT / 2))"
echo "screen: $(xdotool getdisplaygeometry | tr ' ' ',')"
kill $first
)sh";
    const ProcessResult run = runScript(
        script, {test::builtPackageInstaller().string(), (temp / "Applications").string(),
                 (test::builtInstallerBundle() / "Contents/Resources/Driver.pkg").string()});

    ASSERT_FALSE(run.timedOut);
    EXPECT_THAT(run.standardOutput, HasSubstr("second start: 0\n"));
    EXPECT_THAT(run.standardOutput, HasSubstr("windows: 1\n"));
    // The test's server is 1280 × 800; the window's centre is the screen's, give or take a pixel
    // of rounding.
    EXPECT_THAT(run.standardOutput, ::testing::ContainsRegex("centre: 6(39|40|41),(399|400|401)"));
}

} // namespace
} // namespace kalderis
