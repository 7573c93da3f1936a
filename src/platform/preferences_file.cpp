#include "platform/preferences_file.h"

#include "platform/property_list.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalderis {
namespace fs = std::filesystem;

namespace {

// A descriptor closed when it goes out of scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

constexpr std::size_t maximumStoreSize = 4 * 1024 * 1024;

// The whole file; nothing when it cannot be read or is larger than maximumStoreSize, and then
// `error` tells why: ENOENT for no file, EFBIG for too large, otherwise the system's error.
std::optional<std::string> readWhole(const fs::path& file, int* error = nullptr) {
    auto failed = [error](int reason) -> std::optional<std::string> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return failed(errno);
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return failed(errno);
        if (count == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(count));
        if (bytes.size() > maximumStoreSize)
            return failed(EFBIG);
    }
}

bool writeWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// Writes `bytes` to a new file beside `target` and renames it over `target`.
bool replaceAtomically(const fs::path& target, std::string_view bytes) {
    std::string temporary = target.string() + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid())
        return false;
    bool written = ::fchmod(fd.get(), 0600) == 0 && writeWhole(fd.get(), bytes) &&
                   ::fsync(fd.get()) == 0 && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!written)
        ::unlink(temporary.c_str());
    return written;
}

} // namespace

std::optional<InfoValue> PreferencesFile::objectForKey(const std::string& key) {
    auto bytes = readWhole(file_);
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
    std::error_code error;
    fs::create_directories(file_.parent_path(), error);
    // The lock lives in its own file: the store itself is replaced by rename on every write.
    fs::path lockPath = file_;
    lockPath += ".lock";
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.valid())
        return false;
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    int readError = 0;
    std::optional<std::string> existing = readWhole(file_, &readError);
    // A store that is there but cannot be read may hold other keys: it stays. Only a missing
    // store, or one too large for any reader, starts afresh, as does an unparsable one.
    if (!existing && readError != ENOENT && readError != EFBIG)
        return false;
    std::string bytes = withInteger(existing.value_or(std::string()), key, value);
    // Readers refuse a store beyond the size limit: writing one would lose every key.
    if (bytes.size() > maximumStoreSize)
        return false;
    return replaceAtomically(file_, bytes);
}

fs::path userConfigFolder() {
    const char* configured = std::getenv("XDG_CONFIG_HOME");
    if (configured && fs::path(configured).is_absolute())
        return configured;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".config";
}

} // namespace kalderis
