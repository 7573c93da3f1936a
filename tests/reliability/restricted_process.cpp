/*
 * Runs a function or a program in a forked child that first takes on the given restrictions, and
 * reports how that child ended. Both runners look up user ids in the parent, fork, and let the
 * child call restrict before anything else of the caller's runs. runInChild then blocks until the
 * child ends, while runRestricted polls against a deadline and collects the output from files.
 */
#include "reliability/restricted_process.h"

#include "support/files.h"
#include "support/temp_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace kalderis::test {
namespace fs = std::filesystem;

namespace {

const passwd& nobody() {
    // Looked up once per process. The copy is shallow: its string fields still point into the C
    // library's storage, so rely only on the numeric ids.
    static const passwd entry = [] {
        const passwd* found = ::getpwnam("nobody");
        if (!found)
            throw std::runtime_error("no user named nobody");
        return *found;
    }();
    return entry;
}

// Called in the child between fork and exec or the body: only async-signal-safe calls.
bool restrict(const Restrictions& restrictions, uid_t user, gid_t group) {
    if (restrictions.fileSizeLimit) {
        // Ignored, so that the write fails with EFBIG instead of the signal ending the program.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are equal, so a child that has become nobody cannot raise it again.
        // Both the limit and the ignored signal survive execve.
        const rlimit limit{*restrictions.fileSizeLimit, *restrictions.fileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
    }
    if (restrictions.asNobody) {
        // The order matters: setuid comes last, because after it the process no longer has the
        // privilege to change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)
            return false;
    }
    return true;
}

} // namespace

uid_t nobodyUser() {
    return nobody().pw_uid;
}

gid_t nobodyGroup() {
    return nobody().pw_gid;
}

void giveToNobody(const fs::path& path, fs::perms mode) {
    if (::chown(path.c_str(), nobodyUser(), nobodyGroup()) != 0)
        throw std::runtime_error("cannot hand " + path.string() + " to nobody");
    fs::permissions(path, mode);
}

int runInChild(const Restrictions& restrictions, const std::function<int()>& body) {
    // Resolved before fork, since getpwnam is not async-signal-safe. Without asNobody the zeros go
    // unused.
    const uid_t user = restrictions.asNobody ? nobodyUser() : 0;
    const gid_t group = restrictions.asNobody ? nobodyGroup() : 0;
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("cannot fork");
    if (child == 0)
        ::_exit(restrict(restrictions, user, group) ? body() : 126);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("cannot wait for the child");
    }
    return statusOf(status);
}

ProcessResult runRestricted(const fs::path& program, const std::vector<std::string>& arguments,
                            const std::map<std::string, std::string>& environment,
                            const Restrictions& restrictions, std::chrono::milliseconds timeout) {
    // Everything the child needs is prepared before fork.
    std::vector<std::string> argumentTexts{program.string()};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = childEnvironment(environment);
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<char*> envp = pointers(environmentTexts);
    const uid_t user = restrictions.asNobody ? nobodyUser() : 0;
    const gid_t group = restrictions.asNobody ? nobodyGroup() : 0;

    // The streams go to files outside any folder a test looks at.
    TempFolder streams;
    // Opened before the child drops its privileges, so nobody can write through the descriptors
    // despite mode 0600. As regular files they also fall under fileSizeLimit.
    const int output = ::open((streams / "stdout").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int error = ::open((streams / "stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (output < 0 || error < 0)
        throw std::runtime_error("cannot create the stream files");
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("cannot fork");
    if (child == 0) {
        // The duplicates lack O_CLOEXEC and stay open across execve, while the originals close.
        // Exit status 126 means setup failed, 127 that execve did.
        if (::dup2(output, STDOUT_FILENO) < 0 || ::dup2(error, STDERR_FILENO) < 0 ||
            !restrict(restrictions, user, group))
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output);
    ::close(error);

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0 && errno != EINTR)
            throw std::runtime_error("cannot wait for the child");
        // The kill is sent once, and the loop goes on until waitpid reaps the child. Until then
        // its pid cannot be reused, so the signal cannot hit another process.
        if (std::chrono::steady_clock::now() > deadline && !result.timedOut) {
            result.timedOut = true;
            ::kill(child, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.exitStatus = statusOf(status);
    result.standardOutput = readFile(streams / "stdout");
    result.standardError = readFile(streams / "stderr");
    return result;
}

} // namespace kalderis::test
