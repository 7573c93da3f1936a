#pragma once

#include "platform/info_value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kalderis {

// The largest property list that is read or written. libplist 2.2 takes time that grows with the
// square of an XML file's size and of its entities; within this and the limits of the reader
// every file parses in a few milliseconds, while real ones hold a few kilobytes.
constexpr std::size_t maximumPropertyListSize = 256 * 1024;

// Parses an XML or binary property list whose root is a dictionary; nothing for any other input,
// nor for one beyond the limits above.
std::optional<InfoDictionary> parsePropertyList(std::string_view bytes);

// Returns the property list `existing` with `key` set to the integer `value`, every other entry
// kept whatever its kind; an empty or unreadable `existing` counts as an empty dictionary.
std::string withInteger(std::string_view existing, const std::string& key, std::int64_t value);

} // namespace kalderis
