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
#include <sstream>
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
    // Gives the keyboard to `id` and waits until it has it.
    bool focus(const std::string& id) const {
        return !id.empty() && xdotool({"windowfocus", "--sync", id}).has_value();
    }

    // Everything Orca said from utterance `from` on, one line each, for a failure's message.
    std::string saidSince(std::size_t from) const {
        std::string said;
        const std::vector<std::string> lines = spoken();
        for (std::size_t i = from; i < lines.size(); ++i)
            said += "\n  " + lines[i];
        return said;
    }
    // How many of Orca's utterances from `from` to `to` (not included) contain `words`.
    std::size_t countSaid(const std::string& words, std::size_t from, std::size_t to) const {
        const std::vector<std::string> lines = spoken();
        std::size_t found = 0;
        for (std::size_t i = from; i < std::min(to, lines.size()); ++i)
            found += lines[i].find(words) != std::string::npos;
        return found;
    }

    // Starts Orca, then `program` from the test's folder, and gives its window the keyboard until
    // Orca speaks `firstWords`; the index of that utterance.
    std::optional<std::size_t> startHeard(const fs::path& program,
                                          const std::vector<std::string>& arguments,
                                          const std::string& windowClass,
                                          const std::string& firstWords) {
        test::Environment screenReader = session;
        screenReader["GSETTINGS_BACKEND"] = "memory";
        reader = run(orca, {"--debug-file=" + logFile.string()}, screenReader, test::Streams{});
        if (!waitForSpeech("Screen reader on", 0)) {
            ADD_FAILURE() << "Orca did not start";
            return std::nullopt;
        }
        started = run(program.string(), arguments, session);
        // Qt's bridge may start sending events only a moment after the program is on the bus:
        // the keyboard goes to the root window and back until Orca reads the window. A loaded
        // machine needs more of those rounds, and longer ones: each ends as soon as Orca speaks.
        std::optional<std::size_t> heard;
        for (int attempt = 0; attempt < 10 && !heard; ++attempt) {
            if (!focus(rootWindow()) || !focus(windowOf(windowClass)))
                continue;
            heard = waitForSpeech(firstWords, 0, 4s);
        }
        if (!heard)
            ADD_FAILURE() << "Orca never said " << firstWords << "; it said:" << saidSince(0);
        return heard;
    }

    // A copy of a built bundle in the test's folder, which the session's user may read and move:
    // the build may lie where that user cannot enter (a checkout under /root).
    fs::path copyOf(const fs::path& built) const {
        const fs::path bundle = temp / built.filename();
        fs::copy(built, bundle, fs::copy_options::recursive);
        if (!prefix.empty())
            handTo(bundle, sessionUser);
        return bundle;
    }
    std::string windowOf(const std::string& windowClass) const {
        return window({"search", "--sync", "--onlyvisible", "--class", "^" + windowClass + "$"});
    }

    std::vector<std::string> prefix;
    test::Environment session;
    fs::path logFile = temp / "orca.log";
    std::unique_ptr<test::Program> bus;
    std::unique_ptr<test::Program> speech;
    std::unique_ptr<test::Program> reader;
    std::unique_ptr<test::Program> started;
};

constexpr const char* wizardClass = "com.kalderis.r460.setup";
constexpr const char* toolClass = "com.kalderis.r460.center";
constexpr const char* dialogClass = "kalderis-package-installer";

// One key of a walk and what Orca must say after it, and must not say before the next step's
// words: everything a key caused is heard by then.
struct Heard {
    std::string key;
    std::string says;
    std::vector<std::string> notSaid{};
};

TEST_F(OrcaReadsTheInstaller, EachStepIsHeardWithWhatItSaysAndAChoiceWithoutItsGroup) {
    const fs::path bundle = copyOf(test::builtInstallerBundle());
    const auto first = startHeard(bundle / "Contents/MacOS/kalderis", {}, wizardClass, "开始设置");
    ASSERT_TRUE(first);
    EXPECT_TRUE(waitForSpeech("请先关闭正在运行的 KALDERIS 软件", 0))
        << "the first screen's warning is not heard; Orca said:" << saidSince(0);
    EXPECT_EQ(countSaid("第 1 步，共 5 步", 0, spoken().size()), 1u) << saidSince(0);

    const Heard walk[] = {
        {"Return", "第 2 步，共 5 步：连接方式"},
        {"", "下一步"},
        // Into the group: its name once, with the chosen choice.
        {"Tab", "连接方式"},
        {"", "稍后配置"},
        {"Up", "网络连接", {"连接方式"}},
        {"Return", "第 3 步，共 5 步：安装确认"},
        // The summary, where a person checks what will happen: the model and the connection.
        {"", "KALDERIS R460"},
        {"", "网络连接"},
        {"", "安装"},
    };
    std::size_t from = *first + 1;
    std::optional<std::size_t> stepStart;
    const Heard* step = nullptr;
    for (const Heard& next : walk) {
        SCOPED_TRACE(next.key + " → " + next.says);
        if (!next.key.empty()) {
            for (const std::string& words : step ? step->notSaid : std::vector<std::string>{})
                EXPECT_EQ(countSaid(words, *stepStart, from), 0u)
                    << "after " << step->key << ":" << saidSince(*stepStart);
            step = &next;
            stepStart = spoken().size();
            from = *stepStart;
            ASSERT_TRUE(xdotool({"key", next.key}));
        }
        // What a key brings is heard in order, a screen's words together with its place.
        const auto said = waitForSpeech(next.says, next.key.empty() ? from : *stepStart);
        ASSERT_TRUE(said) << "Orca said:" << saidSince(*stepStart);
        from = *said;
    }
}

// The package installer's dialog: after 安装, its outcome, not again what it would do; the package
// by its name, not the path of the folder it lies in.
TEST_F(OrcaReadsTheInstaller, TheDialogSaysItsOutcomeAndNotWhatItWouldDo) {
    const fs::path bundle = copyOf(test::builtInstallerBundle());
    const fs::path target = temp / "Applications";
    fs::create_directories(target);
    if (!prefix.empty())
        handTo(target, sessionUser);
    const auto first = startHeard(
        bundle / "Contents/MacOS/kalderis-package-installer",
        {"--target", target.string(), (bundle / "Contents/Resources/Driver.pkg").string()},
        dialogClass, "将把");
    ASSERT_TRUE(first);
    const std::size_t before = spoken().size();
    ASSERT_TRUE(xdotool({"key", "Return"}));
    const auto outcome = waitForSpeech("已安装到", before);
    ASSERT_TRUE(outcome) << "Orca said:" << saidSince(before);
    const auto close = waitForSpeech("关闭", before);
    ASSERT_TRUE(close);
    EXPECT_EQ(countSaid("将把", before, spoken().size()), 0u) << saidSince(before);
    EXPECT_EQ(countSaid((bundle / "Contents").string(), 0, spoken().size()), 0u)
        << "the package's folder read aloud:" << saidSince(0);
}

// The wizard reaches its last step while the dialog has the focus: it says nothing until the focus
// is back, and then says the step once.
TEST_F(OrcaReadsTheInstaller, AStepReachedBehindTheDialogIsHeardOnceTheFocusIsBack) {
    if (!prefix.empty() && ::geteuid() != 0)
        GTEST_SKIP();
    const fs::path applications = "/Applications";
    const fs::path installed = applications / "KALDERIS R460.app";
    if (::geteuid() != 0 || fs::exists(installed))
        GTEST_SKIP() << "needs root and an applications folder without the tool, to put the tool "
                        "there while the dialog is open";
    const bool madeFolder = fs::create_directory(applications);
    struct Tidy {
        fs::path installed;
        fs::path folder;
        ~Tidy() {
            std::error_code ignored;
            fs::remove_all(installed, ignored);
            if (!folder.empty())
                fs::remove(folder, ignored);
        }
    } tidy{installed, madeFolder ? applications : fs::path()};

    const fs::path bundle = copyOf(test::builtInstallerBundle());
    const auto first = startHeard(bundle / "Contents/MacOS/kalderis", {"--preview-step", "2"},
                                  wizardClass, "安装");
    ASSERT_TRUE(first);
    ASSERT_TRUE(xdotool({"key", "Return"})) << "安装 on the confirmation step";
    ASSERT_TRUE(focus(windowOf(dialogClass))) << "no dialog";
    const auto dialog = waitForSpeech("将把", *first + 1);
    ASSERT_TRUE(dialog) << "Orca said:" << saidSince(*first);

    // What the package installer would install appears: the wizard, watching, reaches its end.
    fs::copy(test::builtDeviceBundle(), installed, fs::copy_options::recursive);
    ASSERT_TRUE(waitFor([this] {
        return test::readFile(logFile).find("安装完成") != std::string::npos;
    })) << "the wizard never reached its last step";
    const std::size_t behind = spoken().size();
    EXPECT_EQ(countSaid("第 5 步", *dialog, behind), 0u)
        << "the wizard spoke behind the dialog:" << saidSince(*dialog);

    ASSERT_TRUE(xdotool({"key", "Escape"})) << "the dialog closes";
    ASSERT_TRUE(focus(windowOf(wizardClass)));
    const auto last = waitForSpeech("第 5 步，共 5 步：完成", behind);
    ASSERT_TRUE(last) << "Orca said:" << saidSince(behind);
    ASSERT_TRUE(waitForSpeech("打开设备设置", *last));
    EXPECT_EQ(countSaid("第 5 步", behind, spoken().size()), 1u) << saidSince(behind);
}

// The device tool: the first tab with its details, a tab's name once, and the removal's outcome
// heard before the tool ends.
TEST_F(OrcaReadsTheInstaller, TheDeviceToolsTabsAndItsRemovalAreHeard) {
    const fs::path bundle = copyOf(test::builtDeviceBundle());
    const auto first =
        startHeard(bundle / "Contents/MacOS/kalderis", {}, toolClass, "打开系统打印设置");
    ASSERT_TRUE(first);
    EXPECT_TRUE(waitForSpeech("第 1 个标签页，共 3 个", 0)) << saidSince(0);
    EXPECT_TRUE(waitForSpeech("设备连接", 0)) << "the device's details:" << saidSince(0);
    EXPECT_EQ(countSaid("第 1 个标签页", 0, spoken().size()), 1u) << saidSince(0);
    EXPECT_TRUE(waitForSpeech("KALDERIS R460", 0)) << "the device's details:" << saidSince(0);

    ASSERT_TRUE(xdotool({"key", "Tab"}));
    const auto tabs = waitForSpeech("设备信息", *first + 1);
    ASSERT_TRUE(tabs) << saidSince(*first);
    std::size_t before = spoken().size();
    ASSERT_TRUE(xdotool({"key", "Right"}));
    const auto place = waitForSpeech("第 2 个标签页，共 3 个", before);
    ASSERT_TRUE(place) << saidSince(before);
    EXPECT_TRUE(waitForSpeech("选择此工具保存的连接偏好", before)) << saidSince(before);
    EXPECT_EQ(countSaid("连接设置", before, spoken().size()), 1u)
        << "the tab's name, once:" << saidSince(before);

    for (const char* key : {"Right", "Tab"})
        ASSERT_TRUE(xdotool({"key", key}));
    ASSERT_TRUE(waitForSpeech("卸载", *place + 1)) << saidSince(*place);
    before = spoken().size();
    const std::string toolWindow = windowOf(toolClass);
    ASSERT_TRUE(xdotool({"key", "space"}));
    // The question is a window of its own, which the X server without a window manager does not
    // give the keyboard by itself.
    std::string question;
    ASSERT_TRUE(waitFor([&] {
        const std::string all =
            xdotool({"search", "--onlyvisible", "--class", std::string("^") + toolClass + "$"})
                .value_or(std::string());
        std::istringstream lines(all);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line != toolWindow)
                question = line;
        return !question.empty();
    })) << "no question";
    ASSERT_TRUE(focus(question));
    ASSERT_TRUE(waitForSpeech("设备软件将被移到废纸篓", before)) << saidSince(before);
    // The question's first button is 取消: the next one removes.
    ASSERT_TRUE(xdotool({"key", "Tab"}));
    ASSERT_TRUE(waitForSpeech("卸载 push button", before)) << saidSince(before);
    ASSERT_TRUE(xdotool({"key", "space"}));
    // As a window manager would, the keyboard goes back to the tool once the question is gone.
    ASSERT_TRUE(focus(toolWindow));
    EXPECT_TRUE(waitForSpeech("“KALDERIS R460.app”已移到废纸篓。", before)) << saidSince(before);
    EXPECT_EQ(started->waitForExit(10s), 0) << "the tool did not end";
}

} // namespace
} // namespace kalderis
