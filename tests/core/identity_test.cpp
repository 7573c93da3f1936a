#include "core/identity.h"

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
        EXPECT_EQ(lowerCased(row.model), row.lower);
        EXPECT_EQ(bundleIdentifier(row.model, true), "com.kalderis." + row.lower + ".setup");
        EXPECT_EQ(bundleIdentifier(row.model, false), "com.kalderis." + row.lower + ".center");
        EXPECT_EQ(preferencesSuiteName(row.model), "com.kalderis." + row.lower + ".settings");
    }
}

} // namespace
} // namespace kalderis
