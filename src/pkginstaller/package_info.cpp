#include "pkginstaller/package_info.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace kalderis {
namespace {

// A version as its numbers; a part that is no number, or none, counts as 0, so that 1.0 is 1.0.0
// (QVersionNumber puts 1.0 first). The root-run part links no Qt.
std::vector<std::uint64_t> numbersOf(std::string_view version) {
    std::vector<std::uint64_t> numbers;
    while (true) {
        const std::size_t dot = version.find('.');
        const std::string_view part = version.substr(0, dot);
        std::uint64_t number = 0;
        std::from_chars(part.data(), part.data() + part.size(), number);
        numbers.push_back(number);
        if (dot == std::string_view::npos) {
            return numbers;
        }
        version.remove_prefix(dot + 1);
    }
}

} // namespace

bool isOlder(const Release& offered, const Release& installed) {
    std::vector<std::uint64_t> mine = numbersOf(offered.version);
    std::vector<std::uint64_t> theirs = numbersOf(installed.version);
    const std::size_t length = std::max(mine.size(), theirs.size());
    mine.resize(length);
    theirs.resize(length);
    return mine < theirs || offered.serial < installed.serial;
}

} // namespace kalderis
