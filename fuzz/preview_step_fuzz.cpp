// The --preview-step value: parseWholeNumber on arbitrary text, compared with a reference built on
// std::strtoll, and previewStep on arguments made of the input split at NUL bytes.
#include "core/arguments.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

using namespace kalderis;
using fuzz::check;

// An optional sign, then one or more digits and nothing else, within 64 bits.
std::optional<std::int64_t> referenceWholeNumber(const std::string& text) {
    std::size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (start == text.size() ||
        !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end != text.c_str() + text.size())
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// The step that a value names: a whole number from 0 to 2.
std::optional<Step> referenceStep(const std::string& value) {
    const std::optional<std::int64_t> number = referenceWholeNumber(value);
    if (!number || *number < 0 || *number > 2)
        return std::nullopt;
    return static_cast<Step>(*number);
}

std::vector<std::string> splitAtNul(std::string_view bytes) {
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t nul = bytes.find('\0');
        parts.emplace_back(bytes.substr(0, nul));
        if (nul == std::string_view::npos)
            return parts;
        bytes.remove_prefix(nul + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::bytesOf(data, size));
    check(parseWholeNumber(text) == referenceWholeNumber(text),
          "parseWholeNumber agrees with strtoll on whole base-10 numbers");

    // The input as the value of the option, and as a whole command line.
    check(previewStep({"kalderis", previewStepOption, text}) == referenceStep(text),
          "previewStep accepts exactly the whole numbers 0, 1 and 2");
    const std::vector<std::string> arguments = splitAtNul(text);
    auto option = std::find(arguments.begin(), arguments.end(), previewStepOption);
    const bool valueGiven = option != arguments.end() && std::next(option) != arguments.end();
    check(previewStep(arguments) == (valueGiven ? referenceStep(*std::next(option)) : std::nullopt),
          "previewStep reads the value after the first option");
    return 0;
}
