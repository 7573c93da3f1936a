/*
 * Implements the system services on files, standard streams and the three paths given at
 * construction. The running bundle is derived from the executable's path anew on each request, and
 * opening a preferences suite depends on it to recognise the bundle's own identifier. No
 * preferences object is returned for a suite that is refused.
 */
#include "platform/linux/linux_system.h"

#include "platform/linux/files.h"
#include "platform/linux/preferences_file.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace kalderis {
namespace fs = std::filesystem;

LinuxSystem::LinuxSystem(fs::path executable, fs::path applicationsFolder,
                         fs::path preferencesFolder)
    : executable_(std::move(executable)), applicationsFolder_(std::move(applicationsFolder)),
      preferencesFolder_(std::move(preferencesFolder)) {}

std::optional<Bundle> LinuxSystem::mainBundle() {
    auto location = bundleContaining(executable_);
    return location ? Bundle::open(*location) : std::nullopt;
}

fs::path LinuxSystem::mainBundleURL() {
    // Outside a bundle the executable's folder stands in: "/usr/bin/tool" gives "/usr/bin".
    return bundleContaining(executable_).value_or(executable_.parent_path());
}

std::optional<Bundle> LinuxSystem::bundleAt(const fs::path& location) {
    return Bundle::open(location);
}

std::unique_ptr<Preferences> LinuxSystem::openPreferences(const std::string& suite) {
    // The suite name carries the model name from Info.plist: it must not reach outside the folder.
    if (!isPlainFileName(suite))
        return nullptr;
    // A suite named like the running bundle would be that bundle's own defaults, not a suite.
    auto bundle = mainBundle();
    if (bundle && bundle->identifier() == suite)
        return nullptr;
    // The ending is appended, not exchanged, so the dots of a suite name stay: "a.b" becomes
    // "a.b.plist".
    return std::make_unique<PreferencesFile>(preferencesFolder_ / (suite + ".plist"));
}

bool LinuxSystem::isExecutableFile(const fs::path& file) {
    struct stat status {};
    // Folders usually carry the execute bit as well, so the type is checked too. stat follows
    // links, so a link to a program counts.
    return ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(file.c_str(), X_OK) == 0;
}

bool LinuxSystem::writeFile(const std::filesystem::path& file, std::string_view bytes) {
    return writeOutputFile(file, bytes) == 0;
}

void LinuxSystem::writeLine(std::string_view line) {
    // Written by length, since a string_view need not end in a zero byte.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void LinuxSystem::writeErrorLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// An unreadable link gives an empty path instead of an exception.
fs::path runningExecutable() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self;
}

} // namespace kalderis
