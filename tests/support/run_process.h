#pragma once

#include <chrono>
#include <filesystem>
#include <map>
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

// The environment of this process with `changes` applied, as NAME=value texts.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& changes);
// The texts as the null-ended pointer list that exec takes; the texts must outlive it.
std::vector<char*> pointers(std::vector<std::string>& texts);
// A wait status as an exit status, 128 plus the signal number when a signal ended the program.
int statusOf(int waitStatus);

// Runs `program` with `arguments` in `workingFolder`, with the tests' environment in which
// `environment` replaces or adds variables, and waits for it to end; a program still running after
// `timeout` is killed.
ProcessResult runProcess(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         const std::filesystem::path& workingFolder,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace kalderis::test
