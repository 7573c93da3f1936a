#include "texts/texts.h"

namespace kalderis::texts {

std::string fill(std::string_view pattern, std::initializer_list<Fill> values) {
    return fill(pattern, std::span<const Fill>(values.begin(), values.size()));
}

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

namespace {

std::string_view patternOf(MessageId id) {
    switch (id) {
    case MessageId::saved:
        return saved;
    case MessageId::notSaved:
        return notSaved;
    case MessageId::packageNotOpened:
        return packageNotOpened;
    case MessageId::choiceNotStored:
        return choiceNotStored;
    case MessageId::movedToTrash:
        return movedToTrash;
    case MessageId::none:
        break;
    }
    return {};
}

} // namespace

std::string message(const Message& line) {
    std::vector<Fill> values;
    for (const auto& [name, value] : line.values)
        values.emplace_back(name, value);
    return fill(patternOf(line.id), values);
}

} // namespace kalderis::texts
