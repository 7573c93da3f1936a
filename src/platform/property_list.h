#pragma once

#include "platform/info_value.h"

#include <optional>
#include <string>
#include <string_view>

namespace kalderis {

// Parses an XML or binary property list whose root is a dictionary; nothing for any other input.
std::optional<InfoDictionary> parsePropertyList(std::string_view bytes);

// Serialises a dictionary as an XML property list.
std::string writePropertyList(const InfoDictionary& dictionary);

// Returns the property list `existing` with `key` set to the integer `value`, every other entry
// kept whatever its kind; an empty or unreadable `existing` counts as an empty dictionary.
std::string withInteger(std::string_view existing, const std::string& key, std::int64_t value);

} // namespace kalderis
