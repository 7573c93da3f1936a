/*
 * Makes finished texts from patterns whose names in braces stand for values. worded() finds the
 * pattern by text id, message() by message id, and both end in the span form of fill().
 */
#include "texts/texts.h"

namespace kalderis::texts {

std::string fill(std::string_view pattern, std::initializer_list<Fill> values) {
    return fill(pattern, std::span<const Fill>(values.begin(), values.size()));
}

// A name without a value stays as written: "v{a} {b}" with a as 1 gives "v1 {b}". After a brace
// that is never closed, the rest is copied unchanged.
std::string fill(std::string_view pattern, std::span<const Fill> values) {
    std::string text;
    text.reserve(pattern.size() + 32);
    std::size_t at = 0;
    while (at < pattern.size()) {
        const std::size_t open = pattern.find('{', at);
        const std::size_t close =
            open == std::string_view::npos ? open : pattern.find('}', open + 1);
        if (close == std::string_view::npos) {
            text += pattern.substr(at);
            break;
        }
        text += pattern.substr(at, open - at);
        const std::string_view name = pattern.substr(open + 1, close - open - 1);
        const Fill* value = nullptr;
        // The search does not stop at a match, so the last of several values with one name wins.
        for (const Fill& candidate : values) {
            if (candidate.first == name)
                value = &candidate;
        }
        // The values are put in as they are: a brace inside a value is never read as a name.
        text += value ? value->second : pattern.substr(open, close - open + 1);
        at = close + 1;
    }
    return text;
}

std::string worded(TextId id, Language language, std::initializer_list<Fill> values) {
    return fill(text(id, language), values);
}

namespace {

std::string_view patternOf(MessageId id, Language language) {
    switch (id) {
    case MessageId::saved:
        return text(TextId::saved, language);
    case MessageId::notSaved:
        return text(TextId::notSaved, language);
    case MessageId::packageNotOpened:
        return text(TextId::packageNotOpened, language);
    case MessageId::choiceNotStored:
        return text(TextId::choiceNotStored, language);
    case MessageId::movedToTrash:
        return text(TextId::movedToTrash, language);
    case MessageId::none:
        break;
    }
    // An empty pattern makes message() return an empty text.
    return {};
}

} // namespace

std::string message(const Message& line, Language language) {
    std::vector<Fill> values;
    for (const auto& [name, value] : line.values)
        values.emplace_back(name, value);
    // These values are text ids, looked up in the line's own language. They come second, so they
    // win over a plain value of the same name.
    for (const auto& [name, id] : line.textValues)
        values.emplace_back(name, text(id, language));
    return fill(patternOf(line.id, language), values);
}

} // namespace kalderis::texts
