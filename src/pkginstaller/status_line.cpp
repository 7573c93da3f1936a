/*
 * Turns an outcome into one line of text and back. statusLineOf() joins the word, the code and the
 * encoded values with spaces; parseStatusLine() splits at the spaces, checks word and code, and
 * decodes the values. Both directions share isPlain(), so any other byte, such as a space or line
 * break, has to travel as % and two hexadecimal digits.
 */
#include "pkginstaller/status_line.h"

#include <charconv>

namespace kalderis {
namespace {

constexpr std::string_view kWord = "status";

bool isPlain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '-';
}

// By hand rather than with QUrl::toPercentEncoding: the root-run part links no Qt.
std::string encoded(std::string_view value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char c : value) {
        if (isPlain(c)) {
            text += static_cast<char>(c);
        } else {
            // A space, 0x20, becomes "%20". c is unsigned, so both indexes stay within 0 to 15.
            text += '%';
            text += digits[c >> 4];
            text += digits[c & 0xf];
        }
    }
    // An empty value is still a word.
    return text.empty() ? "%" : text;
}

std::optional<std::string> decoded(std::string_view word) {
    if (word == "%") {
        return std::string();
    }
    std::string value;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            if (!isPlain(static_cast<unsigned char>(word[i]))) {
                return std::nullopt;
            }
            value += word[i];
            continue;
        }
        unsigned byte = 0;
        // Two characters must follow the sign: "%4" is refused because i + 2 equals its size of 2,
        // while "%41" has size 3 and gives 'A'.
        if (i + 2 >= word.size()) {
            return std::nullopt;
        }
        const auto [end, status] =
            std::from_chars(word.data() + i + 1, word.data() + i + 3, byte, 16);
        if (status != std::errc() || end != word.data() + i + 3) {
            return std::nullopt;
        }
        value += static_cast<char>(byte);
        i += 2;
    }
    return value;
}

// The words are views into `line` and last only as long as its text does.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    while (!line.empty()) {
        const std::size_t space = line.find(' ');
        words.push_back(line.substr(0, space));
        line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    return words;
}

} // namespace

std::string statusLineOf(const PackageError& error) {
    return statusLineOf(static_cast<int>(error.problem), error.values);
}

// Code 3 with the values "/a b" and "" gives "status 3 /a%20b %" and a line break.
std::string statusLineOf(int code, const std::vector<std::string>& values) {
    std::string line(kWord);
    line += ' ' + std::to_string(code);
    for (const std::string& value : values) {
        line += ' ' + encoded(value);
    }
    return line + '\n';
}

std::optional<PackageError> parseStatusLine(std::string_view output) {
    if (!output.ends_with('\n') || output.find('\n') != output.size() - 1) {
        return std::nullopt;
    }
    const std::vector<std::string_view> words = wordsOf(output.substr(0, output.size() - 1));
    // Stays -1 when from_chars() finds no number or one too large for int, so the range check
    // refuses an empty word or an overflow even though the scan reached the word's end.
    int code = -1;
    if (words.size() < 2 || words[0] != kWord ||
        std::from_chars(words[1].data(), words[1].data() + words[1].size(), code).ptr !=
            words[1].data() + words[1].size() ||
        code < 0 || code > kLastProblem) {
        return std::nullopt;
    }
    PackageError error{static_cast<Problem>(code), {}, {}};
    for (std::size_t i = 2; i < words.size(); ++i) {
        std::optional<std::string> value = decoded(words[i]);
        if (!value) {
            return std::nullopt;
        }
        error.values.push_back(std::move(*value));
    }
    return error;
}

} // namespace kalderis
