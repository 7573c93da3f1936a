#pragma once

#include "platform/system.h"

namespace kalderis {

// The services of System on a POSIX system, with bundles in the macOS layout and preferences
// as property list files in the user's configuration folder.
class LinuxSystem : public System {
  public:
    // `executable` locates the main bundle; the shipped program passes its own file.
    LinuxSystem(std::filesystem::path executable, std::filesystem::path applicationsFolder,
                std::filesystem::path preferencesFolder);

    std::optional<Bundle> mainBundle() override;
    std::filesystem::path mainBundleURL() override;
    std::optional<Bundle> bundleAt(const std::filesystem::path& location) override;
    std::filesystem::path applicationsFolder() override { return applicationsFolder_; }
    std::unique_ptr<Preferences> openPreferences(const std::string& suite) override;
    bool isExecutableFile(const std::filesystem::path& file) override;
    bool writeFile(const std::filesystem::path& file, std::string_view bytes) override;
    void writeLine(std::string_view line) override;
    void writeErrorLine(std::string_view line) override;

  private:
    std::filesystem::path executable_;
    std::filesystem::path applicationsFolder_;
    std::filesystem::path preferencesFolder_;
};

// The file of the running program.
std::filesystem::path runningExecutable();

} // namespace kalderis
