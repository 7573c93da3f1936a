#pragma once

#include "handles/fd.h"
#include "platform/desktop.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

// What the remover does as root for the user who asked through pkexec: moves the device settings
// tool that holds it into that user's Trash on the tool's own disk, $topdir/.Trash-$uid, in one
// rename, and hands the copy over to that user. Root follows no name that the user controls:
// every step works on descriptors, opened without following links, owner and type checked on
// what was opened.
namespace kalderis::removal {

// Why the remover did not move the copy, worded by the tool: a reason of RecycleError, and the
// technical detail for the engineer.
struct Failure {
    RecycleError::Reason reason = RecycleError::Reason::refused;
    std::string detail;
};

// The bundle that holds the running program, opened: its folder and every folder above it
// belong to root and nobody else may change them, and the bundle is root's too.
struct OwnBundle {
    std::filesystem::path location;
    handles::Fd holder;
    handles::Fd bundle;
};

// The bundle whose Contents/MacOS holds `executable`, the running program's real path, which
// must name the very file `running` (its fstat) inside the bundle opened.
std::optional<OwnBundle> openOwnBundle(const std::filesystem::path& executable,
                                       const struct stat& running, Failure* failure);

// Who the copy goes to: the user pkexec names, with their primary group.
struct Requester {
    uid_t user = 0;
    gid_t group = 0;
};

// Moves the bundle into the requester's Trash on its disk, with its record dated `now`, and gives
// the whole copy to the requester. The path where it lies now, or why it stayed where it was.
struct Moved {
    std::filesystem::path trashed;
    // Why part of the copy is still root's, when it is; the move stands all the same.
    std::string notHandedOver;
};
std::optional<Moved> moveToTrash(OwnBundle& bundle, const Requester& requester, std::time_t now,
                                 Failure* failure);

} // namespace kalderis::removal
