#pragma once

#include "handles/fd.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Folders and files reached through descriptors, never by a name that someone else could change
// between a check and its use: every step opens one component without following links.
namespace kalderis::handles {

// The components of a relative path; empty and "." components say nothing and go.
std::vector<std::string> componentsOf(std::string_view path);

// The folder `relative` below `folder` ("a/b/c", no "..", no leading "/"), opened for reading
// without following a link anywhere on the way; with `create`, missing folders are made with mode
// 0755. Uses openat2's RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it. An invalid
// Fd and errno set when it cannot be opened.
Fd openFolderBeneath(int folder, std::string_view relative, bool create = false);

// The same, one component at a time with O_NOFOLLOW: what openFolderBeneath falls back on.
Fd walkFolderBeneath(int folder, std::string_view relative, bool create = false);

// Appends the names in the open folder `folder` to `names`, "." and ".." left out. 0, or the
// errno of the listing.
int namesIn(int folder, std::vector<std::string>* names);

// Removes the entry `name` of `folder` with everything below it. A folder that its owner may not
// change is made writable through its own descriptor, never through a link. 0 or the errno of
// the first failure; `failed` then names the entry (relative to `folder`).
int removeBeneath(int folder, const std::string& name, std::string* failed);

// Removes the folder `name` of `parent` that is open as `folder`, with everything in it. Its
// contents are removed through `folder` itself, and the name is unlinked only while it still
// names that very folder: one renamed away and replaced meanwhile is not the one removed.
int removeOpenedFolder(int parent, const std::string& name, int folder, std::string* failed);

// The rule a system program applies before it writes somewhere as root: the folder and every
// folder above it belong to root, and one that others may write is sticky, so that nobody but
// root can rename what root makes there. Symbolic links on the way are followed only when root
// owns them, and refused with ELOOP when `links` says so. The folder opened for reading, or
// nothing with `refusal` set.
struct Refusal {
    std::string folder; // the folder at fault
    uid_t owner = 0;
    int error = 0; // the errno when a folder could not be opened at all
};
std::optional<Fd> openTrustedFolder(const std::string& path, Refusal* refusal,
                                    Links links = Links::follow);

// Whether two paths name the same folder, each opened as openTrustedFolder opens it.
bool sameTrustedFolder(const std::string& one, const std::string& other);

// Makes the folder `path` as root makes a system folder: in a parent that openTrustedFolder opens,
// owned by root, with mode 0755 whatever the umask, and opened without following a link. A folder
// that another program of root's made meanwhile is opened as openTrustedFolder opens it. The
// folder opened for reading, or nothing with `refusal` set.
std::optional<Fd> makeTrustedFolder(const std::string& path, Refusal* refusal);

// The user name of `owner`, or its number.
std::string ownerName(uid_t owner);

} // namespace kalderis::handles
