#include "pkginstaller/package.h"
#include "texts/texts.h"

#include <charconv>
#include <string_view>
#include <vector>

namespace kalderis {
namespace {

struct Wording {
    std::string_view pattern;
    std::vector<std::string_view> names;
};

Wording wordingOf(Problem problem) {
    switch (problem) {
    case Problem::None:
        return {{}, {}};
    case Problem::DiskFull:
        return {texts::diskFull, {}};
    case Problem::CannotWriteTarget:
        return {texts::cannotWriteTarget, {"path"}};
    case Problem::CannotOpenPackage:
        return {texts::cannotOpenPackage, {"path"}};
    case Problem::Cancelled:
        return {texts::installCancelled, {}};
    case Problem::CannotAccess:
        return {texts::cannotAccess, {"path"}};
    case Problem::NotAnApplication:
        return {texts::notAnApplication, {"path"}};
    case Problem::CannotMoveIntoPlace:
        return {texts::cannotMoveIntoPlace, {"path"}};
    case Problem::CannotReplaceOlder:
        return {texts::cannotReplaceOlder, {"path"}};
    case Problem::CannotLocate:
        return {texts::cannotLocate, {}};
    case Problem::TargetMissing:
        return {texts::targetMissing, {"path"}};
    case Problem::CannotAccessTarget:
        return {texts::cannotAccessTarget, {"path"}};
    case Problem::NotAFolder:
        return {texts::notAFolder, {"path"}};
    case Problem::NoApplication:
        return {texts::noApplication, {}};
    case Problem::CorruptPackage:
        return {texts::corruptPackage, {}};
    case Problem::UnsafePackage:
        return {texts::unsafePackage, {}};
    case Problem::UnsignedPackage:
        return {texts::unsignedPackage, {}};
    case Problem::UnsafeTarget:
        return {texts::unsafeTarget, {"path", "folder", "owner"}};
    case Problem::TargetNotAllowed:
        return {texts::targetNotAllowed, {"path", "allowed"}};
    case Problem::Downgrade:
        return {texts::downgrade, {"installed", "offered"}};
    case Problem::InstalledReleaseUnknown:
        return {texts::installedReleaseUnknown, {"path"}};
    case Problem::OlderCopyKept:
        return {texts::olderCopyKept, {"path", "kept"}};
    case Problem::Busy:
        return {texts::installBusy, {"path"}};
    case Problem::ConsentRefused:
        return {texts::consentRefused, {"path", "command"}};
    case Problem::ConsentUnavailable:
        return {texts::consentUnavailable, {"path", "command"}};
    case Problem::ElevatedRunFailed:
        return {texts::unknownFailure, {"status"}};
    case Problem::ConsentNotGranted:
        return {texts::consentNotGranted, {"path", "command"}};
    case Problem::ConsentProgramMissing:
        return {texts::consentProgramMissing, {"path", "command"}};
    }
    return {texts::unknownFailure, {"status"}};
}

// A version as its numbers; a part that is no number counts as 0.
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

std::string PackageError::message() const {
    const Wording wording = wordingOf(problem);
    // All places at once: a value that holds "{command}", a path may, stays as it is.
    std::vector<texts::Fill> filled;
    for (std::size_t index = 0; index < wording.names.size(); ++index) {
        filled.emplace_back(wording.names[index],
                            index < values.size() ? std::string_view(values[index]) : "");
    }
    return texts::fill(wording.pattern, filled);
}

bool isOlder(const Release& offered, const Release& installed) {
    std::vector<std::uint64_t> mine = numbersOf(offered.version);
    std::vector<std::uint64_t> theirs = numbersOf(installed.version);
    const std::size_t length = std::max(mine.size(), theirs.size());
    mine.resize(length);
    theirs.resize(length);
    return mine < theirs || offered.serial < installed.serial;
}

} // namespace kalderis
