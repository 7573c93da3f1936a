// The platform's Unicode mapping as the identity asks for it: a port's mapping is held to this
// table.
#include "core/identity.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace kalderis {
namespace {

struct LowerRow {
    std::string model;
    std::string lower;
};

// The full Unicode lower-case mapping of the model, in the identifiers and the suite name alike.
TEST(LowerCased, MapsTheWholeModelByUnicodesFullLowerCaseMapping) {
    const std::vector<LowerRow> rows = {
        {"R460", "r460"},
        {"ÄB", "äb"},
        {"İX", "i\u0307x"},
        {"ΣΑΣ", "σας"},
        {"ẞ", "ß"},
        {"ǅ-Model", "ǆ-model"},
        {"", ""},
        // Bytes that are not UTF-8 keep all but their ASCII letters.
        {"A\xff\xfe"
         "B",
         "a\xff\xfe"
         "b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.model);
        const Identity identity = identityOf(row.model, false, platform::unicodeLowerCased);
        EXPECT_EQ(identity.lowerModel, row.lower);
        EXPECT_EQ(bundleIdentifier(identity, true), "com.kalderis." + row.lower + ".setup");
        EXPECT_EQ(bundleIdentifier(identity, false), "com.kalderis." + row.lower + ".center");
        EXPECT_EQ(preferencesSuiteName(identity), "com.kalderis." + row.lower + ".settings");
    }
}

} // namespace
} // namespace kalderis
