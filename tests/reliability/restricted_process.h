#pragma once

#include "support/run_process.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kalderis::test {

// What a child process runs under. The tests run as root, for whom permission bits stop nothing:
// as the user "nobody" they apply as for any user. A file size limit makes writes fail as on a
// full disk.
struct Restrictions {
    bool asNobody = false;
    std::optional<rlim_t> fileSizeLimit = std::nullopt;
};

uid_t nobodyUser();
gid_t nobodyGroup();

// Hands `path` over to the user "nobody", with the permission bits `mode`.
void giveToNobody(const std::filesystem::path& path, std::filesystem::perms mode);

// Runs `body` in a forked child under `restrictions` and answers how the child ended: the value
// `body` returned, 128 plus the signal number, or 126 when the restrictions could not be applied.
int runInChild(const Restrictions& restrictions, const std::function<int()>& body);

// runProcess under `restrictions`.
ProcessResult runRestricted(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const std::map<std::string, std::string>& environment,
                            const Restrictions& restrictions,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace kalderis::test
