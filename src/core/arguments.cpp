/*
 * Answers questions about the command line by searching the argument list anew each time, with
 * nothing kept between calls. optionValue finds an option's value; lacksValue and previewStep
 * build on it, and previewStep hands the text on to parseWholeNumber and stepFrom before it
 * accepts a step.
 */
#include "core/arguments.h"

#include "texts/texts.h"

#include <algorithm>
#include <charconv>

namespace kalderis {

bool hasSelfCheck(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), selfCheckOption) != arguments.end();
}

bool hasOption(const std::vector<std::string>& arguments, const std::string& option) {
    // The size test comes first because begin() + 1 is not valid for an empty list.
    return arguments.size() > 1 &&
           std::find(arguments.begin() + 1, arguments.end(), option) != arguments.end();
}

std::string helpText(const Identity& identity) {
    const bool installerMode = identity.installerMode;
    std::string text =
        texts::worded(installerMode ? texts::TextId::installerTitle : texts::TextId::deviceTitle,
                      identity.language, {{"product", identity.product}}) +
        "\n"
        "usage: kalderis [--self-check] [--render-preview PATH]" +
        (installerMode ? " [--preview-step N]" : "") +
        "\n"
        "  --self-check           verify this build: print one PASS line and exit 0,\n"
        "                         or name the failed test on standard error and exit 1\n"
        "  --render-preview PATH  write a PNG of the window's content to PATH and end;\n"
        "                         works without a display\n";
    if (installerMode) {
        text += "  --preview-step N       start on step N: 0, 1 or 2\n";
    }
    text += "  --help                 print this help\n"
            "  --version              print the product and its version\n"
            "Without options the window opens; a second start brings the open window forward.\n"
            "Other arguments are ignored.";
    return text;
}

std::optional<std::string> optionValue(const std::vector<std::string>& arguments,
                                       const std::string& option) {
    auto found = std::find(arguments.begin(), arguments.end(), option);
    // The end is ruled out before std::next, which must not step past it. Whatever follows counts
    // as the value: for "--render-preview --help" that is "--help".
    if (found == arguments.end() || std::next(found) == arguments.end())
        return std::nullopt;
    return *std::next(found);
}

bool lacksValue(const std::vector<std::string>& arguments, const std::string& option) {
    return hasOption(arguments, option) && !optionValue(arguments, option);
}

std::optional<std::int64_t> parseWholeNumber(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    // std::from_chars takes a minus but no plus, so the sign is split off here and only a minus is
    // put back.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // all_of is true for an empty range, so a lone "-" needs the separate test for emptiness.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Parse with the sign so that the most negative value stays in range.
    std::string signedDigits = negative ? "-" : "";
    signedDigits += digits;
    std::int64_t value = 0;
    auto [end, error] =
        std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    // Only the range can fail now that the text is known to be digits: 9223372036854775808 is one
    // too large, while the same digits after a minus are accepted.
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size())
        return std::nullopt;
    return value;
}

std::optional<Step> previewStep(const std::vector<std::string>& arguments) {
    auto text = optionValue(arguments, previewStepOption);
    // "+1" becomes 1 and is accepted; "1x" or a missing value becomes nothing, which the next line
    // passes on.
    auto number = text ? parseWholeNumber(*text) : std::nullopt;
    auto step = number ? stepFrom(*number) : std::nullopt;
    // The steps after the confirmation follow from an installation, never from a preview.
    if (!step || *step > Step::confirm)
        return std::nullopt;
    return step;
}

} // namespace kalderis
