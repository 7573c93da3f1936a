#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace kalderis::test {

// Changes variables of this process's environment for the life of the object, and puts back what
// each was before, set or unset, however the test ends: a later test must not find HOME or
// XDG_DATA_HOME pointing into a folder that is gone.
class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment() {
        for (const auto& [name, before] : before_) {
            if (before)
                ::setenv(name.c_str(), before->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

  private:
    // Only the first change of a variable knows its value from before the object.
    void remember(const std::string& name) {
        if (before_.contains(name))
            return;
        const char* value = std::getenv(name.c_str());
        before_.emplace(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::map<std::string, std::optional<std::string>> before_;
};

} // namespace kalderis::test
