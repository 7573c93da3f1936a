#pragma once

#include "core/identity.h"
#include "platform/bundle.h"

#include <optional>
#include <string>

namespace kalderis {

// The outcome of the self-check: the verdict line when every test passed, otherwise the
// description of the first test that failed.
struct SelfCheckResult {
    bool passed = false;
    std::string line;
};

SelfCheckResult selfCheck(const Identity& identity, const std::optional<Bundle>& mainBundle);

} // namespace kalderis
