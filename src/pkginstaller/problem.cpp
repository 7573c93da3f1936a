/*
 * Records why a step failed and later words it for the user. The fail functions store a kind, its
 * values and a technical detail in the caller's PackageError; no sentence is made until message is
 * called with a language. message asks wordingOf for the catalogue entry and the names of its
 * places, then pairs names with values by position, so the order of values passed to fail must
 * match the order of names here.
 */
#include "pkginstaller/problem.h"
#include "texts/texts.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

namespace kalderis {
namespace {

using texts::TextId;

struct Wording {
    TextId pattern;
    // Views of string literals, which last as long as the program, so a Wording can be returned by
    // value.
    std::vector<std::string_view> names;
};

// Without a default case, a compiler that warns about unhandled enumerators points at a kind added
// without wording. Whatever leaves the switch, including a number that matches no enumerator, gets
// the unknown failure.
Wording wordingOf(Problem problem) {
    switch (problem) {
    case Problem::None:
        break;
    case Problem::DiskFull:
        return {TextId::diskFull, {}};
    case Problem::CannotWriteTarget:
        return {TextId::cannotWriteTarget, {"path"}};
    case Problem::CannotOpenPackage:
        return {TextId::cannotOpenPackage, {"path"}};
    case Problem::Cancelled:
        return {TextId::installCancelled, {}};
    case Problem::CannotAccess:
        return {TextId::cannotAccess, {"path"}};
    case Problem::NotAnApplication:
        return {TextId::notAnApplication, {"path"}};
    case Problem::CannotMoveIntoPlace:
        return {TextId::cannotMoveIntoPlace, {"path"}};
    case Problem::CannotReplaceOlder:
        return {TextId::cannotReplaceOlder, {"path"}};
    case Problem::CannotLocate:
        return {TextId::cannotLocate, {}};
    case Problem::TargetMissing:
        return {TextId::targetMissing, {"path"}};
    case Problem::CannotAccessTarget:
        return {TextId::cannotAccessTarget, {"path"}};
    case Problem::NotAFolder:
        return {TextId::notAFolder, {"path"}};
    case Problem::NoApplication:
        return {TextId::noApplication, {}};
    case Problem::CorruptPackage:
        return {TextId::corruptPackage, {}};
    case Problem::UnsafePackage:
        return {TextId::unsafePackage, {}};
    case Problem::UnsignedPackage:
        return {TextId::unsignedPackage, {}};
    case Problem::UnsafeTarget:
        return {TextId::unsafeTarget, {"path", "folder", "owner"}};
    case Problem::TargetNotAllowed:
        return {TextId::targetNotAllowed, {"path", "allowed"}};
    // message words this kind itself, since its two places take four values and do not fit the
    // pairing by position.
    case Problem::Downgrade:
        break;
    case Problem::InstalledReleaseUnknown:
        return {TextId::installedReleaseUnknown, {"path"}};
    case Problem::OlderCopyKept:
        return {TextId::olderCopyKept, {"path", "kept"}};
    case Problem::Busy:
        return {TextId::installBusy, {"path"}};
    case Problem::ConsentRefused:
        return {TextId::consentRefused, {"path", "command"}};
    case Problem::ConsentUnavailable:
        return {TextId::consentUnavailable, {"path", "command"}};
    case Problem::ElevatedRunFailed:
        return {TextId::unknownFailure, {"status"}};
    case Problem::ConsentNotGranted:
        return {TextId::consentNotGranted, {"path", "command"}};
    case Problem::ConsentProgramMissing:
        return {TextId::consentProgramMissing, {"path", "command"}};
    }
    return {TextId::unknownFailure, {"status"}};
}

} // namespace

std::string PackageError::message(texts::Language language) const {
    if (problem == Problem::None) {
        return {};
    }
    // A missing value becomes empty text, so an error filled with too few values still gives a
    // sentence. The view points into values and is used only within this call.
    const auto value = [this](std::size_t index) {
        return index < values.size() ? std::string_view(values[index]) : std::string_view();
    };
    if (problem == Problem::Downgrade) {
        // A release is worded in the sentence's language: "1.0.0（发行号 7）".
        const auto release = [&](std::size_t at) {
            return texts::worded(TextId::releaseName, language,
                                 {{"version", value(at)}, {"serial", value(at + 1)}});
        };
        // With the values "1.2.0", "7", "1.1.0", "5", release(0) words the installed 1.2.0 with
        // serial 7 and release(2) the offered 1.1.0 with serial 5.
        return texts::worded(TextId::downgrade, language,
                             {{"installed", release(0)}, {"offered", release(2)}});
    }
    const Wording wording = wordingOf(problem);
    // All places at once: a value that holds "{command}", a path may, stays as it is.
    std::vector<texts::Fill> filled;
    // For UnsafeTarget, values 0, 1 and 2 fill path, folder and owner. Values beyond the names are
    // ignored.
    for (std::size_t index = 0; index < wording.names.size(); ++index) {
        filled.emplace_back(wording.names[index], value(index));
    }
    return texts::fill(texts::text(wording.pattern, language), filled);
}

// Replaces the whole error, so the last call wins and nothing of an earlier failure remains. The
// constant false lets a caller fail and return in one statement.
bool fail(PackageError* error, Problem problem, std::vector<std::string> values,
          std::string detail) {
    if (error != nullptr) {
        *error = {problem, std::move(values), std::move(detail)};
    }
    return false;
}

// The sentence for this kind has no places, so the cause is found only in the detail.
bool failCorrupt(PackageError* error, std::string detail) {
    return fail(error, Problem::CorruptPackage, {}, std::move(detail));
}

bool failCancelled(PackageError* error) {
    return fail(error, Problem::Cancelled, {}, "cancelled by the user");
}

bool failWriting(int errorNumber, const std::string& target, std::string detail,
                 PackageError* error) {
    // A used-up quota counts as a full disk. The target is dropped in this case because that
    // sentence names no path.
    if (errorNumber == ENOSPC || errorNumber == EDQUOT) {
        return fail(error, Problem::DiskFull, {}, std::move(detail));
    }
    return fail(error, Problem::CannotWriteTarget, {target}, std::move(detail));
}

// Takes the number as an argument instead of reading errno, so it can also word an error that no
// system call set, as PackageStream::open does with ENOMEM.
std::string systemError(int error) {
    return std::generic_category().message(error);
}

} // namespace kalderis
