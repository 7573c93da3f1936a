#pragma once

#include "platform/bundle.h"
#include "platform/preferences.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kalderis {

// The operating-system services that need no desktop: bundles, preferences, files and the
// standard streams. The self-check runs on these alone.
class System {
  public:
    virtual ~System() = default;
    // The running program's own bundle; nothing when the program does not lie in one.
    virtual std::optional<Bundle> mainBundle() = 0;
    // The location of the running program's bundle; the executable's folder when it lies in none.
    virtual std::filesystem::path mainBundleURL() = 0;
    // The bundle at `location`; nothing when nothing there can be opened as a bundle.
    virtual std::optional<Bundle> bundleAt(const std::filesystem::path& location) = 0;
    // The folder that applications are installed into: /Applications.
    virtual std::filesystem::path applicationsFolder() = 0;
    // The named suite, or nothing when the name is refused.
    virtual std::unique_ptr<Preferences> openPreferences(const std::string& suite) = 0;
    // False for a missing file, a folder or a file without execute permission.
    virtual bool isExecutableFile(const std::filesystem::path& file) = 0;
    // Writes a file the user named, byte for byte: a FIFO or a terminal-like device there takes
    // `bytes` directly; otherwise a new file is written beside `file` and renamed over it once it
    // is flushed, so that a failure leaves `file` as it was. A file there keeps its permissions
    // (never its set-id bits); another user's link is replaced, never written through. False when
    // any step failed.
    virtual bool writeFile(const std::filesystem::path& file, std::string_view bytes) = 0;
    // Writes one line, ended by a line feed, to standard output or to standard error.
    virtual void writeLine(std::string_view line) = 0;
    virtual void writeErrorLine(std::string_view line) = 0;
};

} // namespace kalderis
