#include "pkginstaller/problem.h"
#include "texts/texts.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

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

bool fail(PackageError* error, Problem problem, std::vector<std::string> values,
          std::string detail) {
    if (error != nullptr) {
        *error = {problem, std::move(values), std::move(detail)};
    }
    return false;
}

bool failCorrupt(PackageError* error, std::string detail) {
    return fail(error, Problem::CorruptPackage, {}, std::move(detail));
}

bool failCancelled(PackageError* error) {
    return fail(error, Problem::Cancelled, {}, "cancelled by the user");
}

bool failWriting(int errorNumber, const std::string& target, std::string detail,
                 PackageError* error) {
    if (errorNumber == ENOSPC || errorNumber == EDQUOT) {
        return fail(error, Problem::DiskFull, {}, std::move(detail));
    }
    return fail(error, Problem::CannotWriteTarget, {target}, std::move(detail));
}

std::string systemError(int error) {
    return std::generic_category().message(error);
}

} // namespace kalderis
