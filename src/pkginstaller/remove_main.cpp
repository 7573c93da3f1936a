// kalderis-remove: run by pkexec for a user, moves the device settings tool that holds this very
// program into that user's Trash, then takes the copy's system-wide menu entry, icon and polkit
// action away. It takes no arguments and reads nothing of its environment but PKEXEC_UID: what it
// removes comes from /proc/self/exe alone. Its outcome is one line on standard output, "status N
// PATH", N a reason of RecycleError by number (0: moved, PATH where the copy now lies), and the
// detail for the engineer on standard error; exit status 0 when moved, 1 when not.
#include "handles/folders.h"
#include "handles/small_file.h"
#include "pkginstaller/polkit_policy.h"
#include "pkginstaller/removal.h"
#include "pkginstaller/status_line.h"
#include "platform/bundle.h"
#include "platform/platform.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kalderis::RecycleError;
using kalderis::removal::Failure;

constexpr int kMoved = 0;
constexpr int kNotMoved = 1;

int report(const Failure& failure) {
    std::cout << kalderis::statusLineOf(static_cast<int>(failure.reason), {}) << std::flush;
    std::cerr << "kalderis-remove: " << failure.detail << '\n';
    return kNotMoved;
}

// The user pkexec runs this program for, with their primary group.
std::optional<kalderis::removal::Requester> requester(Failure* failure) {
    const char* named = std::getenv("PKEXEC_UID");
    const std::string_view text = named != nullptr ? named : "";
    uid_t user = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), user);
    if (geteuid() != 0 || named == nullptr || text.empty() || error != std::errc() ||
        end != text.data() + text.size()) {
        *failure = {RecycleError::Reason::refused, "runs only as root through pkexec"};
        return std::nullopt;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        *failure = {RecycleError::Reason::refused, "no user " + std::string(text)};
        return std::nullopt;
    }
    return kalderis::removal::Requester{user, found->pw_gid};
}

// The removal's polkit action goes with the copy it was written for, and with no other.
void removeOwnAction(const fs::path& bundle, const std::optional<std::string>& identifier) {
    const std::optional<kalderis::PolkitAction> action =
        identifier ? kalderis::removalAction(bundle, *identifier) : std::nullopt;
    kalderis::handles::Refusal refusal;
    const std::optional<kalderis::handles::Fd> folder =
        action ? kalderis::handles::openTrustedFolder(kalderis::polkitActionsFolder, &refusal)
               : std::nullopt;
    if (!folder) {
        return;
    }
    const std::string name = kalderis::policyFileName(*action);
    const kalderis::handles::SmallFile policy = kalderis::handles::readSmallFile(
        folder->get(), name, 1 << 16, kalderis::handles::Links::refuse);
    if (policy.bytes && kalderis::policyIsFor(*policy.bytes, action->program)) {
        unlinkat(folder->get(), name.c_str(), 0);
    }
}

} // namespace

int main(int argc, char**) {
    Failure failure;
    if (argc != 1) {
        failure = {RecycleError::Reason::refused, "takes no arguments"};
        return report(failure);
    }
    const std::optional<kalderis::removal::Requester> user = requester(&failure);
    if (!user) {
        return report(failure);
    }
    std::error_code unread;
    const fs::path executable = fs::read_symlink("/proc/self/exe", unread);
    struct stat running {};
    if (unread || stat("/proc/self/exe", &running) != 0) {
        failure = {RecycleError::Reason::refused, "cannot read /proc/self/exe"};
        return report(failure);
    }
    std::optional<kalderis::removal::OwnBundle> bundle =
        kalderis::removal::openOwnBundle(executable, running, &failure);
    if (!bundle) {
        return report(failure);
    }
    // Read while the bundle still lies in its trusted folder, where only root changes a name.
    const std::optional<kalderis::Bundle> information = kalderis::Bundle::open(bundle->location);
    const std::optional<std::string> identifier =
        information ? information->identifier() : std::nullopt;
    const std::function<void()> removeMenuEntry =
        kalderis::platform::applicationMenuRemoval(bundle->location);

    const std::optional<kalderis::removal::Moved> moved =
        kalderis::removal::moveToTrash(*bundle, *user, std::time(nullptr), &failure);
    if (!moved) {
        return report(failure);
    }
    if (!moved->notHandedOver.empty()) {
        std::cerr << "kalderis-remove: part of " << moved->trashed.string()
                  << " is still root's: " << moved->notHandedOver << '\n';
    }
    removeMenuEntry();
    removeOwnAction(bundle->location, identifier);
    std::cout << kalderis::statusLineOf(kMoved, {moved->trashed.string()}) << std::flush;
    return kMoved;
}
