/*
 * Reads options and whole numbers out of the argument list. previewStep() chains the helpers:
 * optionValue() finds the text, parseWholeNumber() converts it, and the range test comes last.
 * Absent and malformed input both end as nullopt, so a caller cannot tell them apart.
 */
#include "app/arguments.h"

#include <algorithm>
#include <charconv>

namespace kalderis {

bool hasSelfCheck(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), selfCheckOption) != arguments.end();
}

std::optional<std::string> optionValue(const std::vector<std::string>& arguments,
                                       const std::string& option) {
    auto found = std::find(arguments.begin(), arguments.end(), option);
    if (found == arguments.end() || std::next(found) == arguments.end())
        return std::nullopt;
    return *std::next(found);
}

std::optional<std::int64_t> parseWholeNumber(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A lone sign leaves nothing here, and all_of is true for an empty range, so emptiness needs
    // its own test.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Parse with the sign so that the most negative value stays in range.
    std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    // from_chars takes a minus but no plus, so "+7" arrives here as "7". 9223372036854775808 is
    // out of range and yields nullopt.
    auto [end, error] =
        std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> previewStep(const std::vector<std::string>& arguments) {
    auto text = optionValue(arguments, previewStepOption);
    auto step = text ? parseWholeNumber(*text) : std::nullopt;
    if (!step || *step < 0 || *step > 2)
        return std::nullopt;
    return step;
}

} // namespace kalderis
