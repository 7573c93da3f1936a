#include "texts/texts.h"

#include <gtest/gtest.h>

namespace kalderis::test {
namespace {

TEST(Texts, FillPutsEachValueInItsPlaceAndNothingElse) {
    struct Row {
        std::string_view pattern;
        std::string expected;
    };
    const Row rows[] = {
        {"卸载 {product}？", "卸载 KALDERIS R460？"},
        {"{product}{product}", "KALDERIS R460KALDERIS R460"},
        {"版本 {version}", "版本 1.0.0"},
        // A place without a value shows, rather than vanishes; an unclosed brace is text.
        {"{missing} {product", "{missing} {product"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        EXPECT_EQ(texts::fill(row.pattern, {{"product", "KALDERIS R460"}, {"version", "1.0.0"}}),
                  row.expected);
    }
}

TEST(Texts, AValueIsNeverReadAsAPlace) {
    // A folder name from outside may hold braces: it is put in as it is.
    EXPECT_EQ(texts::fill("安装位置：{location}",
                          {{"location", "/tmp/{product}"}, {"product", "KALDERIS R460"}}),
              "安装位置：/tmp/{product}");
}

} // namespace
} // namespace kalderis::test
