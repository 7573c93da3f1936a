#pragma once

#include "platform/info_value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kalderis {

// A named user-defaults suite: keys with typed values that outlive the process.
class Preferences {
  public:
    virtual ~Preferences() = default;
    // The stored value with its type, or nothing when the key is absent or the store unreadable.
    virtual std::optional<InfoValue> objectForKey(const std::string& key) = 0;
    // Stores an integer; false when the value could not be written. It may wait a bounded time
    // for another writer of the same store, so it is not called on the main thread.
    virtual bool setInteger(std::int64_t value, const std::string& key) = 0;
};

} // namespace kalderis
