#include "platform/bundle.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/linux/property_list.h"

namespace kalderis {
namespace fs = std::filesystem;

namespace {

// The whole file when it is a regular file no larger than the property-list reader accepts. One
// open and one fstat: the completion watch reads the file every second, and separate status calls
// and a stream cost more than the parse. O_NONBLOCK keeps a FIFO in its place from blocking the
// open.
std::optional<std::string> readSmallFile(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uintmax_t>(status.st_size) > maximumPropertyListSize)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    bytes.resize(done);
    return bytes;
}

InfoDictionary readInformation(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {};
    std::optional<std::string> bytes = readSmallFile(fd);
    ::close(fd);
    if (!bytes)
        return {};
    return parsePropertyList(*bytes).value_or(InfoDictionary{});
}

} // namespace

bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<Bundle> Bundle::open(const fs::path& location) {
    std::error_code error;
    if (location.empty() || !fs::is_directory(location, error))
        return std::nullopt;
    return Bundle(location, readInformation(location / "Contents" / "Info.plist"));
}

std::optional<std::string> Bundle::identifier() const {
    if (auto text = asText(infoValue("CFBundleIdentifier")))
        return *text;
    return std::nullopt;
}

const InfoValue* Bundle::infoValue(const std::string& key) const {
    auto found = information_.find(key);
    return found == information_.end() ? nullptr : &found->second;
}

std::optional<fs::path> Bundle::resource(const std::string& name,
                                         const std::string& extension) const {
    std::string fileName = name + "." + extension;
    if (!isPlainFileName(fileName))
        return std::nullopt;
    fs::path file = location_ / "Contents" / "Resources" / fileName;
    std::error_code error;
    if (!fs::exists(file, error))
        return std::nullopt;
    return file;
}

std::optional<fs::path> Bundle::executableURL() const {
    auto name = asText(infoValue("CFBundleExecutable"));
    if (!name || !isPlainFileName(*name))
        return std::nullopt;
    return location_ / "Contents" / "MacOS" / *name;
}

std::optional<fs::path> bundleContaining(const fs::path& executable) {
    fs::path macos = executable.parent_path();
    fs::path contents = macos.parent_path();
    fs::path bundle = contents.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
        bundle.extension() != ".app")
        return std::nullopt;
    return bundle;
}

} // namespace kalderis
