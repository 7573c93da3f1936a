#include "platform/linux/preferences_file.h"

#include "handles/fd.h"
#include "platform/linux/files.h"
#include "platform/linux/property_list.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kalderis {
namespace fs = std::filesystem;

namespace {

// Gives the store a second name beside it, <stem>.corrupt-<UTC time>[-N].plist, before it is
// replaced: the bytes stay for the user under that name. False when no name could be made.
bool keepAside(const fs::path& store) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char stamp[32] = "";
    if (!::gmtime_r(&now, &utc) || std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc) == 0)
        return false;
    const fs::path base = store.parent_path() / (store.stem().string() + ".corrupt-" + stamp);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        fs::path aside = base;
        if (attempt > 1) {
            aside += "-";
            aside += std::to_string(attempt);
        }
        aside += ".plist";
        if (::link(store.c_str(), aside.c_str()) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace

std::optional<InfoValue> PreferencesFile::objectForKey(const std::string& key) {
    auto bytes = readSmallFile(file_, maximumPropertyListSize, Links::follow).bytes;
    if (!bytes)
        return std::nullopt;
    auto dictionary = parsePropertyList(*bytes);
    if (!dictionary)
        return std::nullopt;
    auto found = dictionary->find(key);
    if (found == dictionary->end())
        return std::nullopt;
    return found->second;
}

bool PreferencesFile::setInteger(std::int64_t value, const std::string& key) {
    // Root with a user's environment (sudo -E) would write where that user's names lead.
    if (::geteuid() == 0 && !onlyRootMayChange(file_.parent_path()))
        return false;
    std::error_code error;
    fs::create_directories(file_.parent_path(), error);
    // The lock lives in its own file: the store itself is replaced by rename on every write.
    fs::path lockPath = file_;
    lockPath += ".lock";
    // A link in the lock's place is nobody's lock: root, run with a user's environment, would
    // otherwise make or open whatever file the link names.
    const handles::Fd lock(::open(
        lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
    if (!lock)
        return false;
    // Another writer holds the lock for the moment of its write; one that holds it for longer has
    // stopped, and this write gives up rather than wait for it without end.
    const auto deadline = std::chrono::steady_clock::now() + lockWait_;
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SmallFile stored = readSmallFile(file_, maximumPropertyListSize, Links::follow);
    const int readError = stored.error;
    const std::optional<std::string>& existing = stored.bytes;
    // A store that is there but cannot be read may hold other keys: it stays and the save fails.
    if (!existing && readError != ENOENT && readError != EFBIG)
        return false;
    // A store that no reader accepts, corrupt or too large, is replaced, but kept aside first.
    const bool corrupt =
        readError == EFBIG || (existing && !existing->empty() && !parsePropertyList(*existing));
    if (corrupt && !keepAside(file_))
        return false;
    std::string bytes =
        withInteger(corrupt ? std::string() : existing.value_or(std::string()), key, value);
    // Readers refuse a store beyond their limits (the XML written may be larger than what was
    // read): writing one would lose every key.
    if (!parsePropertyList(bytes))
        return false;
    // A store that is a link stays one: the new store replaces the file it leads to.
    std::error_code unresolved;
    const bool link = fs::symlink_status(file_, unresolved).type() == fs::file_type::symlink;
    const fs::path destination = link ? fs::weakly_canonical(file_, unresolved) : file_;
    return !(link && unresolved) && replaceFileAtomically(destination, bytes, 0600) == 0;
}

std::optional<fs::path> userHomeFolder() {
    // The root folder is nobody's home: what lands there is lost to the user and clutters the
    // system.
    auto usable = [](const char* folder) {
        return folder && fs::path(folder).is_absolute() && fs::path(folder).relative_path() != "";
    };
    const char* home = std::getenv("HOME");
    if (usable(home))
        return fs::path(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !usable(found->pw_dir))
        return std::nullopt;
    return fs::path(found->pw_dir);
}

std::optional<fs::path> userConfigFolder() {
    const char* configured = std::getenv("XDG_CONFIG_HOME");
    if (configured && fs::path(configured).is_absolute())
        return fs::path(configured);
    auto home = userHomeFolder();
    if (!home)
        return std::nullopt;
    return *home / ".config";
}

} // namespace kalderis
