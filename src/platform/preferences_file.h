#pragma once

#include "platform/preferences.h"

#include <filesystem>

namespace kalderis {

// A preferences suite kept as the property list file <folder>/<suite>.plist. Every write re-reads
// the file under an exclusive lock, changes one key and replaces the file atomically, so writers in
// several processes lose nothing and a reader never sees half a file.
class PreferencesFile : public Preferences {
  public:
    explicit PreferencesFile(std::filesystem::path file) : file_(std::move(file)) {}

    std::optional<InfoValue> objectForKey(const std::string& key) override;
    bool setInteger(std::int64_t value, const std::string& key) override;

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
};

// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute.
std::filesystem::path userConfigFolder();

} // namespace kalderis
