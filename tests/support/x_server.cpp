#include "support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalderis::test {

XServer::XServer() {
    int displayPipe[2];
    if (pipe2(displayPipe, O_CLOEXEC) != 0) {
        why_ = "no pipe";
        return;
    }
    server_ = fork();
    if (server_ == 0) {
        // Xvfb writes the number of the display it chose to this descriptor once it listens.
        dup2(displayPipe[1], 3);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        // Without -noreset the server resets whenever its last client leaves, and refuses the
        // next one meanwhile: a program started right after another could find no display.
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", "1280x800x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(displayPipe[1]);
    std::string number;
    pollfd waiting{displayPipe[0], POLLIN, 0};
    char byte = 0;
    while (poll(&waiting, 1, 10000) == 1 && read(displayPipe[0], &byte, 1) == 1 && byte != '\n') {
        number += byte;
    }
    close(displayPipe[0]);
    if (number.empty()) {
        why_ = "Xvfb did not start (is the xvfb package installed?)";
        return;
    }
    display_ = ":" + number;
}

XServer::~XServer() {
    if (server_ > 0) {
        kill(server_, SIGTERM);
        waitpid(server_, nullptr, 0);
    }
}

void XServerTest::SetUp() {
    if (!server.running())
        GTEST_SKIP() << server.why();
    std::filesystem::create_directories(temp / "runtime");
    std::filesystem::permissions(temp / "runtime", std::filesystem::perms::owner_all);
}

std::map<std::string, std::string> XServerTest::sessionEnvironment() const {
    return {{"DISPLAY", server.display()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"XDG_RUNTIME_DIR", (temp / "runtime").string()},
            {"XDG_CONFIG_HOME", (temp / "config").string()},
            {"HOME", temp.path().string()}};
}

} // namespace kalderis::test
