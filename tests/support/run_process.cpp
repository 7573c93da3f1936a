/*
 * Runs a child program to its end and captures its output and error texts separately. The argument
 * and environment lists are built first, then the process forks, reads both pipes together until
 * they close or the time runs out, reaps the child and turns its wait status into one number. The
 * list and status helpers also serve Program in screen_reader.cpp, which forks by itself.
 */
#include "support/run_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kalderis::test {

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& changes,
                                          const std::set<std::string>& unset) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // Changed names are left out here and added below, so the child sees one value: with
        // HOME=/a inherited and HOME changed to /b, the list holds only HOME=/b.
        if (!changes.contains(name) && !unset.contains(name))
            entries.push_back(std::move(text));
    }
    for (const auto& [name, value] : changes)
        entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    // These point into the strings' own storage, so growing the vector or changing a string
    // afterwards can leave them dangling.
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    // A child ended by SIGKILL, signal 9, gives 137, as shells report it.
    return 128 + WTERMSIG(waitStatus);
}

ProcessResult runProcess(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         const std::filesystem::path& workingFolder,
                         std::chrono::milliseconds timeout, const std::set<std::string>& unset) {
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<std::string> argumentTexts{program.string()};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<std::string> environmentTexts = childEnvironment(environment, unset);
    std::vector<char*> envp = pointers(environmentTexts);
    std::string folder = workingFolder.string();

    int output[2];
    int error[2];
    // Close-on-exec drops the child's original pipe ends at exec; the copies that dup2 makes on
    // its output and error do not carry the flag and stay open.
    if (::pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot create a pipe");
    if (::pipe2(error, O_CLOEXEC) != 0) {
        ::close(output[0]);
        ::close(output[1]);
        throw std::runtime_error("cannot create a pipe");
    }
    pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("cannot fork");
    if (child == 0) {
        if (::dup2(output[1], STDOUT_FILENO) < 0 || ::dup2(error[1], STDERR_FILENO) < 0 ||
            ::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output[1]);
    ::close(error[1]);

    ProcessResult result;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Both pipes are polled together: reading one to its end first could block for good while the
    // child waits on the other, full one.
    pollfd streams[2] = {{output[0], POLLIN, 0}, {error[0], POLLIN, 0}};
    std::string* targets[2] = {&result.standardOutput, &result.standardError};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The flag makes the kill happen once and lifts the limit from poll, so what the child
        // wrote before it was killed is still read to the end.
        if (left.count() <= 0 && !result.timedOut) {
            result.timedOut = true;
            ::kill(child, SIGKILL);
        }
        int ready = ::poll(streams, 2, result.timedOut ? -1 : static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t count = ::read(streams[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                targets[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                ::close(streams[i].fd);
                // poll skips negative descriptors, so the array keeps its two places and the index
                // still matches `targets`.
                streams[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& stream : streams) {
        if (stream.fd >= 0)
            ::close(stream.fd);
    }
    int waitStatus = 0;
    while (::waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = statusOf(waitStatus);
    return result;
}

} // namespace kalderis::test
