#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace kalderis {

// A property-list value of a kind the program never interprets (array, dictionary, data, date).
struct OtherValue {
    bool operator==(const OtherValue&) const = default;
};

// One value of a bundle's information or of a preferences store; the alternative held is its type,
// so the text "2" and the integer 2 stay different values.
using InfoValue = std::variant<OtherValue, std::string, std::int64_t, bool, double>;

using InfoDictionary = std::map<std::string, InfoValue>;

inline const std::string* asText(const InfoValue* value) {
    return value ? std::get_if<std::string>(value) : nullptr;
}

inline const std::int64_t* asInteger(const InfoValue* value) {
    return value ? std::get_if<std::int64_t>(value) : nullptr;
}

inline const bool* asBoolean(const InfoValue* value) {
    return value ? std::get_if<bool>(value) : nullptr;
}

} // namespace kalderis
