#pragma once

#include "support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace kalderis::test {

// GLib reads the home and data folders once in a process and keeps them: every test of a program
// that moves things to the Trash uses this one home, set before GLib first looks, with the Trash
// in data()/Trash. The test's items lie in work(), on the home's file system, as GLib's Trash
// needs. HOME and XDG_DATA_HOME name it for the test's time; the home is emptied before and after.
class TrashHome {
  public:
    TrashHome() : savedHome_(variable("HOME")), savedData_(variable("XDG_DATA_HOME")) {
        empty();
        std::filesystem::create_directories(work());
        std::filesystem::create_directories(data());
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("XDG_DATA_HOME", data().c_str(), 1);
    }
    ~TrashHome() {
        restore("HOME", savedHome_);
        restore("XDG_DATA_HOME", savedData_);
        empty();
    }
    TrashHome(const TrashHome&) = delete;
    TrashHome& operator=(const TrashHome&) = delete;

    // The program's one home.
    static const std::filesystem::path& home() {
        static const TempFolder folder("kalderis-trash-home");
        return folder.path();
    }
    static std::filesystem::path data() { return home() / "data"; }
    static std::filesystem::path trash() { return data() / "Trash"; }
    static std::filesystem::path work() { return home() / "work"; }

  private:
    static std::optional<std::string> variable(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    static void empty() {
        removeTree(work());
        removeTree(data());
    }

    std::optional<std::string> savedHome_;
    std::optional<std::string> savedData_;
};

} // namespace kalderis::test
