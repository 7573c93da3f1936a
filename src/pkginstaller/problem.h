#pragma once

#include "texts/texts.h"

#include <string>
#include <vector>

namespace kalderis {

// What went wrong, as the catalogue words it. The numbers are the package installer's exit
// statuses (plus kProblemExitBase), which the window reads back from an elevated run, so an
// existing kind keeps its number.
enum class Problem {
    None = 0,
    DiskFull = 1,
    CannotWriteTarget = 2, // {path}
    CannotOpenPackage = 3, // {path}
    Cancelled = 4,
    CannotAccess = 5,        // {path}
    NotAnApplication = 6,    // {path}
    CannotMoveIntoPlace = 7, // {path}
    CannotReplaceOlder = 8,  // {path}
    CannotLocate = 9,
    TargetMissing = 10,      // {path}
    CannotAccessTarget = 11, // {path}
    NotAFolder = 12,         // {path}
    NoApplication = 13,
    CorruptPackage = 14,
    UnsafePackage = 15,
    UnsignedPackage = 16,
    UnsafeTarget = 17,            // {path} {folder} {owner}
    TargetNotAllowed = 18,        // {path} {allowed}
    Downgrade = 19,               // {installed} {offered}, each a release as its version and serial
    InstalledReleaseUnknown = 20, // {path}
    OlderCopyKept = 21,           // {path} {kept}
    Busy = 22,                    // {path}
    ConsentRefused = 23,          // {path} {command}
    ConsentUnavailable = 24,      // {path} {command}
    ElevatedRunFailed = 25,       // {status}
    ConsentNotGranted = 26,       // {path} {command}
    ConsentProgramMissing = 27,   // {path} {command}
};
inline constexpr int kProblemExitBase = 10;
inline constexpr int kLastProblem = static_cast<int>(Problem::ConsentProgramMissing);

// Why a package could not be read or installed: the kind, the values its sentence names (in the
// order the comment on Problem lists them) and the technical cause, for the engineer.
struct PackageError {
    Problem problem = Problem::None;
    std::vector<std::string> values;
    std::string detail;

    // The sentence for the user, from the catalogue in `language` (the first one unless told);
    // empty only for Problem::None.
    std::string message(texts::Language language = texts::Language::chinese) const;
};

// Fills `error`, when there is one, and answers false, for a step that fails with it.
bool fail(PackageError* error, Problem problem, std::vector<std::string> values,
          std::string detail);
// A package that is damaged, truncated or other than its signature says.
bool failCorrupt(PackageError* error, std::string detail);
bool failCancelled(PackageError* error);
// A write into the target folder `target` that failed with `errorNumber`: a full disk is said as
// such, anything else as a target that cannot be written.
bool failWriting(int errorNumber, const std::string& target, std::string detail,
                 PackageError* error);

// The system's words for the errno `error`, for the technical cause.
std::string systemError(int error);

} // namespace kalderis
