/*
 * Runs tables of command-line texts through parseWholeNumber, previewStep, optionValue and
 * hasSelfCheck and compares each answer with the one in its row. The argument lists carry the
 * program's name first, as a real start does, except for one list that is empty. Each test walks
 * its table in a loop and puts the row into the failure message, and a mismatch does not stop the
 * rows after it. The tests share no state, so a row can be added or moved freely.
 */
#include "core/arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kalderis {
namespace {

using Arguments = std::vector<std::string>;

// Nothing in `expected` means that the text is refused as a whole; there is no partial result, so
// "1x" is not 1.
struct NumberCase {
    std::string text;
    std::optional<std::int64_t> expected;
};

TEST(ParseWholeNumber, AcceptsAnOptionalSignAndDigitsOnlyWithinSixtyFourBits) {
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    const std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
    // The limits are tested on both sides: 9223372036854775807 is read, and one more gives nothing
    // instead of a clamped or wrapped number. The negative side reaches one further, so reading
    // the digits as a positive number and negating it afterwards would lose the smallest value.
    // The last row passes the length 2 because the text would otherwise end at its NUL byte and be
    // the valid "1".
    const std::vector<NumberCase> cases = {
        {"2", 2},
        {"+1", 1},
        {"-0", 0},
        {"3", 3},
        {"-2", -2},
        {"007", 7},
        {"x", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"1.0", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1x", std::nullopt},
        {"0x1", std::nullopt},
        {"1e3", std::nullopt},
        {"9223372036854775807", largest},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", smallest},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {std::string("1\0", 2), std::nullopt},
    };
    for (const NumberCase& row : cases) {
        // The quotes make an empty text and a leading or trailing space visible in the failure
        // message.
        SCOPED_TRACE("\"" + row.text + "\"");
        EXPECT_EQ(parseWholeNumber(row.text), row.expected);
    }
}

struct StepCase {
    std::string name;
    Arguments arguments;
    std::optional<Step> expected;
};

TEST(PreviewStep, NamesOnlyStepsZeroToTwoGivenRightAfterTheFirstOption) {
    // A value has to be a whole number and also name a step: "3" parses but lies beyond the last
    // step, while "+1" and "-0" are accepted as 1 and 0. The search ends at the first occurrence,
    // so "x" followed later by a valid "2" still gives nothing. Whatever stands after the option
    // is its value, even "--render-preview", which then fails as a number.
    const std::vector<StepCase> cases = {
        {"step 2", {"kalderis", "--preview-step", "2"}, Step::confirm},
        {"step with a plus sign", {"kalderis", "--preview-step", "+1"}, Step::connection},
        {"minus zero", {"kalderis", "--preview-step", "-0"}, Step::welcome},
        {"step 3 is beyond the last step", {"kalderis", "--preview-step", "3"}, std::nullopt},
        {"a negative step", {"kalderis", "--preview-step", "-1"}, std::nullopt},
        {"a huge step", {"kalderis", "--preview-step", "9223372036854775807"}, std::nullopt},
        {"not a number", {"kalderis", "--preview-step", "x"}, std::nullopt},
        {"an empty value", {"kalderis", "--preview-step", ""}, std::nullopt},
        {"a decimal", {"kalderis", "--preview-step", "1.0"}, std::nullopt},
        {"the option last", {"kalderis", "--preview-step"}, std::nullopt},
        {"the option absent", {"kalderis", "1"}, std::nullopt},
        {"the first occurrence wins",
         {"kalderis", "--preview-step", "1", "--preview-step", "2"},
         Step::connection},
        {"an invalid first occurrence is not replaced by a later one",
         {"kalderis", "--preview-step", "x", "--preview-step", "2"},
         std::nullopt},
        {"another option as the value",
         {"kalderis", "--preview-step", "--render-preview", "out.png"},
         std::nullopt},
        {"a look-alike option", {"kalderis", "--preview-steps", "1"}, std::nullopt},
    };
    for (const StepCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(previewStep(row.arguments), row.expected);
    }
}

struct OptionCase {
    std::string name;
    Arguments arguments;
    // An empty text and nothing are different answers here: the first says that the option was
    // given an empty value, the second that it has no value or is absent.
    std::optional<std::string> expected;
};

TEST(OptionValue, IsTheArgumentRightAfterTheFirstOccurrenceOfTheOption) {
    // Arguments are not consumed in pairs. In "--preview-step --render-preview out.png" the second
    // option is still found, although it stands where the first one's value would be, and yields
    // "out.png".
    const std::vector<OptionCase> cases = {
        {"value after the option", {"kalderis", "--render-preview", "out.png"}, "out.png"},
        {"the option last", {"kalderis", "out.png", "--render-preview"}, std::nullopt},
        {"the option absent", {"kalderis", "out.png"}, std::nullopt},
        {"the first occurrence wins",
         {"kalderis", "--render-preview", "a.png", "--render-preview", "b.png"},
         "a.png"},
        {"an empty value is still a value", {"kalderis", "--render-preview", ""}, ""},
        {"after another option that lacks its value",
         {"kalderis", "--preview-step", "--render-preview", "out.png"},
         "out.png"},
        {"the option inside a longer argument",
         {"kalderis", "--render-preview=out.png"},
         std::nullopt},
    };
    for (const OptionCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The rows spell the option out, so this also ties renderPreviewOption to the text
        // "--render-preview".
        EXPECT_EQ(optionValue(row.arguments, renderPreviewOption), row.expected);
    }
}

struct SelfCheckCase {
    std::string name;
    Arguments arguments;
    bool expected;
};

TEST(HasSelfCheck, FindsTheExactOptionAnywhereInTheArguments) {
    // The whole argument has to match, including its case and both dashes, so an attached "=1" or
    // an extra letter is no match. The empty list must give false, which rules out reading a first
    // element without checking that there is one.
    const std::vector<SelfCheckCase> cases = {
        {"alone", {"kalderis", "--self-check"}, true},
        {"first of several", {"kalderis", "--self-check", "--render-preview", "x.png"}, true},
        {"last of several", {"kalderis", "--render-preview", "x.png", "--self-check"}, true},
        {"absent", {"kalderis", "--render-preview", "x.png"}, false},
        {"no arguments at all", {}, false},
        {"with a value attached", {"kalderis", "--self-check=1"}, false},
        {"with one dash", {"kalderis", "-self-check"}, false},
        {"in upper case", {"kalderis", "--SELF-CHECK"}, false},
        {"longer", {"kalderis", "--self-checks"}, false},
    };
    for (const SelfCheckCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hasSelfCheck(row.arguments), row.expected);
    }
}

} // namespace
} // namespace kalderis
