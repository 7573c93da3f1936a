#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kalderis::test {

// How a child program ended and what it wrote.
struct ProcessResult {
    // The exit status, or 128 plus the signal number when a signal ended the program.
    int exitStatus = -1;
    // The program did not end in time and was killed.
    bool timedOut = false;
    std::string standardOutput;
    std::string standardError;
};

// The environment of this process without the variables named in `unset` and with `changes`
// applied (a variable in both is set), as NAME=value texts.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& changes,
                                          const std::set<std::string>& unset = {});
// The texts as the null-ended pointer list that exec takes; the texts must outlive it.
std::vector<char*> pointers(std::vector<std::string>& texts);
// A wait status as an exit status, 128 plus the signal number when a signal ended the program.
int statusOf(int waitStatus);

// Runs `program` with `arguments` in `workingFolder`, with the tests' environment less the
// variables named in `unset` and with `environment` replacing or adding variables, and waits for it
// to end; a program still running after `timeout` is killed.
ProcessResult runProcess(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         const std::filesystem::path& workingFolder,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20),
                         const std::set<std::string>& unset = {});

} // namespace kalderis::test
