// The installer with the real screen reader, Orca, as a blind person meets it: Orca's debug log
// holds every line it speaks ("SPEECH OUTPUT: '…'"). Orca runs as an unprivileged user of its
// own, with a session of that user (bus, accessibility bus, the installer) and a speech server of
// the test's own that speaks into a null device.
#include "support/bundle_fixture.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/screen_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* orca = "/usr/bin/orca";
constexpr const char* speechServer = "/usr/bin/speech-dispatcher";
constexpr const char* speechModules = "/usr/lib/speech-dispatcher-modules";
constexpr const char* setpriv = "/usr/bin/setpriv";
constexpr const char* daemon = "/usr/bin/dbus-daemon";
constexpr const char* busLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* xdotoolProgram = "/usr/bin/xdotool";
// Orca refuses to run as root; run by root, the test gives the session to this user.
constexpr uid_t sessionUser = 65534;

// Gives `root` and everything in it to `user`.
void handTo(const fs::path& root, uid_t user) {
    ASSERT_EQ(::lchown(root.c_str(), user, user), 0) << root;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
}

class OrcaReadsTheInstaller : public test::XServerTest {
  protected:
    void SetUp() override {
        XServerTest::SetUp();
        if (IsSkipped())
            return;
        for (const fs::path& piece :
             {fs::path(orca), fs::path(speechServer), fs::path(speechModules) / "sd_dummy",
              fs::path(daemon), fs::path(busLauncher), fs::path(xdotoolProgram)}) {
            if (!fs::exists(piece))
                GTEST_SKIP() << piece
                             << " is missing (packages orca, speech-dispatcher, dbus, "
                                "at-spi2-core and xdotool)";
        }
        const bool root = ::geteuid() == 0;
        if (root && !fs::exists(setpriv))
            GTEST_SKIP() << setpriv << " is missing (package util-linux)";
        if (root)
            prefix = {"--reuid=" + std::to_string(sessionUser),
                      "--regid=" + std::to_string(sessionUser), "--clear-groups", "--"};

        for (const char* folder : {"home", "data/orca", "config", "speech", "bus/services"})
            fs::create_directories(temp / folder);
        test::writeFile(temp / "bus/services/org.a11y.Bus.service",
                        std::string("[D-BUS Service]\nName=org.a11y.Bus\nExec=") + busLauncher +
                            " --a11y=1 --screen-reader=1\n");
        test::writeFile(
            temp / "bus/session.conf",
            "<busconfig><type>session</type><listen>unix:dir=" + (temp / "bus").string() +
                "</listen><servicedir>" + (temp / "bus/services").string() +
                "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                "</policy></busconfig>\n");
        // Only the module that speaks to nobody, into a sound device that is none.
        test::writeFile(temp / "speech/speechd.conf",
                        "AddModule \"dummy\" \"sd_dummy\" \"\"\nDefaultModule dummy\n"
                        "AudioOutputMethod \"alsa\"\nAudioALSADevice \"null\"\n");
        // Orca's debug log is block-buffered, and lost when Orca is ended: line by line instead.
        test::writeFile(temp / "data/orca/orca-customizations.py",
                        "import orca.debug\n"
                        "if orca.debug.debugFile:\n"
                        "    orca.debug.debugFile.reconfigure(line_buffering=True)\n");
        if (root)
            handTo(temp.path(), sessionUser);

        session = sessionEnvironment();
        session["HOME"] = (temp / "home").string();
        session["XDG_DATA_HOME"] = (temp / "data").string();
        session["XDG_CONFIG_HOME"] = (temp / "config").string();
        // The X server asks for no cookie; the test's own may lie where this user cannot read.
        session["XAUTHORITY"] = (temp / "home/.Xauthority").string();
        session["LANG"] = "C.UTF-8";
        ASSERT_NO_FATAL_FAILURE(startBus());
        ASSERT_NO_FATAL_FAILURE(startSpeechServer());
    }

    // `program` with `arguments`, run as the session's user, ended with everything it started.
    std::unique_ptr<test::Program> run(const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       const test::Environment& environment,
                                       test::Streams streams = test::kErrorsShown) const {
        if (prefix.empty())
            return std::make_unique<test::Program>(program, arguments, environment, streams, true);
        std::vector<std::string> words = prefix;
        words.push_back(program);
        words.insert(words.end(), arguments.begin(), arguments.end());
        return std::make_unique<test::Program>(setpriv, words, environment, streams, true);
    }

    void startBus() {
        int address[2];
        ASSERT_EQ(::pipe2(address, O_CLOEXEC), 0);
        bus = run(daemon,
                  {"--config-file=" + (temp / "bus/session.conf").string(), "--nofork",
                   "--print-address=3"},
                  session, test::Streams{.error = 2, .extra = address[1]});
        ::close(address[1]);
        std::string line;
        pollfd waiting{address[0], POLLIN, 0};
        char byte = 0;
        while (::poll(&waiting, 1, 10000) == 1 && ::read(address[0], &byte, 1) == 1 && byte != '\n')
            line += byte;
        ::close(address[0]);
        ASSERT_FALSE(line.empty()) << "the session bus did not start";
        session["DBUS_SESSION_BUS_ADDRESS"] = line;
    }

    void startSpeechServer() {
        const fs::path socket = temp / "speech/socket";
        speech = run(speechServer,
                     {"--run-single", "--timeout", "0", "--config-dir", (temp / "speech").string(),
                      "--communication-method", "unix_socket", "--socket-path", socket.string(),
                      "--module-dir", speechModules},
                     session, test::Streams{});
        ASSERT_TRUE(waitFor([&socket] { return fs::exists(socket); }))
            << "the speech server did not start";
        session["SPEECHD_ADDRESS"] = "unix_socket:" + socket.string();
    }

    // Waits, for at most `timeout`, until `done` holds.
    static bool waitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // What Orca has said so far, one line for each utterance.
    std::vector<std::string> spoken() const {
        std::vector<std::string> lines;
        const std::string log = fs::exists(logFile) ? test::readFile(logFile) : std::string();
        const std::string marker = "SPEECH OUTPUT: '";
        for (std::size_t at = log.find(marker); at != std::string::npos;
             at = log.find(marker, at + 1)) {
            const std::size_t start = at + marker.size();
            lines.push_back(log.substr(start, log.find('\'', start) - start));
        }
        return lines;
    }

    // Waits until Orca, after its first `from` utterances, says something that contains `words`;
    // the index of that utterance, or none.
    std::optional<std::size_t> waitForSpeech(const std::string& words, std::size_t from,
                                             std::chrono::milliseconds timeout = 10s) const {
        std::optional<std::size_t> found;
        waitFor(
            [&] {
                const std::vector<std::string> lines = spoken();
                for (std::size_t i = from; i < lines.size() && !found; ++i) {
                    if (lines[i].find(words) != std::string::npos)
                        found = i;
                }
                return found.has_value();
            },
            timeout);
        return found;
    }

    // What xdotool with `arguments` printed on the session's display; none when it failed.
    std::optional<std::string> xdotool(const std::vector<std::string>& arguments) const {
        const test::ProcessResult result =
            test::runProcess(xdotoolProgram, arguments, session, temp.path(), 10s);
        if (result.exitStatus != 0)
            return std::nullopt;
        return result.standardOutput;
    }
    // The first window that xdotool found with `arguments`.
    std::string window(const std::vector<std::string>& arguments) const {
        const std::string found = xdotool(arguments).value_or(std::string());
        return found.substr(0, found.find('\n'));
    }
    std::string rootWindow() const { return window({"search", "--maxdepth", "0", ""}); }
    std::string installerWindow() const {
        return window(
            {"search", "--sync", "--onlyvisible", "--class", "^com.kalderis.r460.setup$"});
    }
    // Gives the keyboard to `id` and waits until it has it.
    bool focus(const std::string& id) const {
        return !id.empty() && xdotool({"windowfocus", "--sync", id}).has_value();
    }

    std::vector<std::string> prefix;
    test::Environment session;
    fs::path logFile = temp / "orca.log";
    std::unique_ptr<test::Program> bus;
    std::unique_ptr<test::Program> speech;
};

TEST_F(OrcaReadsTheInstaller, ReturnOnTheFirstStepIsHeardAsTheNextStepsHeading) {
    test::Environment screenReader = session;
    screenReader["GSETTINGS_BACKEND"] = "memory";
    const auto reader =
        run(orca, {"--debug-file=" + logFile.string()}, screenReader, test::Streams{});
    ASSERT_TRUE(waitForSpeech("Screen reader on", 0)) << "Orca did not start";

    // The session's user starts a copy of the installer in the test's folder: the build may lie
    // where that user cannot enter (a checkout under /root).
    const fs::path bundle = temp / test::builtInstallerBundle().filename();
    fs::copy(test::builtInstallerBundle(), bundle, fs::copy_options::recursive);
    // The Qt program finds the accessibility bus through the session bus.
    const auto installer = run((bundle / "Contents/MacOS/kalderis").string(), {}, session);
    ASSERT_TRUE(waitFor([this] {
        return test::readFile(logFile).find("[application | KALDERIS R460]") != std::string::npos;
    })) << "the installer never showed up on the accessibility bus";
    // The installer activates its window by itself, and Qt's bridge may start sending events
    // only a moment after the installer is on the bus: the keyboard goes to the root window and
    // back until Orca reads the window that comes forward.
    std::optional<std::size_t> focused;
    // A loaded machine (two test programs at once, under the sanitizers) needs more of those
    // rounds, and longer ones: each ends as soon as Orca speaks.
    for (int attempt = 0; attempt < 10 && !focused; ++attempt) {
        ASSERT_TRUE(focus(rootWindow()));
        ASSERT_TRUE(focus(installerWindow()));
        focused = waitForSpeech("开始设置", 0, 4s);
    }
    ASSERT_TRUE(focused) << "Orca never read the focused button";

    ASSERT_TRUE(xdotool({"key", "Return"}));
    const auto heading = waitForSpeech("选择连接方式", *focused + 1);
    ASSERT_TRUE(heading) << "Orca did not say the new step's heading";
    const auto place = waitForSpeech("第 2 步，共 5 步：连接方式", *focused + 1);
    EXPECT_TRUE(place) << "Orca did not say which step it is";
    const auto next = waitForSpeech("下一步", *heading + 1);
    EXPECT_TRUE(next) << "Orca did not read the focused button after the step";
}

} // namespace
} // namespace kalderis
