#pragma once

#include "platform/preferences.h"

#include <chrono>
#include <filesystem>
#include <optional>

namespace kalderis {

// A preferences suite kept as the property list file <folder>/<suite>.plist. Every write re-reads
// the file under an exclusive lock, changes one key and replaces the file atomically, so writers in
// several processes lose nothing and a reader never sees half a file. A store that no reader
// accepts is kept beside it as <suite>.corrupt-<UTC time>.plist before a write replaces it. A
// write waits at most `lockWait` for the lock, sleeping meanwhile, and then fails.
class PreferencesFile : public Preferences {
  public:
    static constexpr std::chrono::milliseconds defaultLockWait = std::chrono::seconds(2);

    explicit PreferencesFile(std::filesystem::path file,
                             std::chrono::milliseconds lockWait = defaultLockWait)
        : file_(std::move(file)), lockWait_(lockWait) {}

    std::optional<InfoValue> objectForKey(const std::string& key) override;
    bool setInteger(std::int64_t value, const std::string& key) override;

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::chrono::milliseconds lockWait_;
};

// $HOME when it is absolute, else the home folder in the password database; nothing when neither
// names one other than the root folder.
std::optional<std::filesystem::path> userHomeFolder();

// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute; nothing without a home folder.
std::optional<std::filesystem::path> userConfigFolder();

} // namespace kalderis
