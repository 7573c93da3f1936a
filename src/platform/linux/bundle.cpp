#include "platform/bundle.h"

#include "platform/linux/files.h"
#include "platform/linux/property_list.h"

#include <system_error>

namespace kalderis {
namespace fs = std::filesystem;

namespace {

// The completion watch reads the file every second: one open and one fstat, no separate status
// calls, cost less than the parse.
InfoDictionary readInformation(const fs::path& file) {
    const std::optional<std::string> bytes =
        readSmallFile(file, maximumPropertyListSize, Links::follow).bytes;
    if (!bytes)
        return {};
    return parsePropertyList(*bytes).value_or(InfoDictionary{});
}

} // namespace

std::optional<Bundle> Bundle::open(const fs::path& location) {
    std::error_code error;
    if (location.empty() || !fs::is_directory(location, error))
        return std::nullopt;
    return Bundle(location, readInformation(location / "Contents" / "Info.plist"));
}

} // namespace kalderis
