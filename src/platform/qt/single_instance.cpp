#include "platform/qt/single_instance.h"

#include <QDir>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

namespace kalderis {
namespace {

// The user's runtime folder, or a folder of the user's own in the temporary folder: never a place
// where another user could take the lock or the socket first.
std::string runtimeFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat status {};
    if (!runtime.isEmpty() && stat(runtime.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == geteuid()) {
        return runtime.toStdString();
    }
    const std::string folder =
        QDir::tempPath().toStdString() + "/kalderis-" + std::to_string(geteuid());
    mkdir(folder.c_str(), 0700);
    if (lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == geteuid() && (status.st_mode & 077) == 0) {
        return folder;
    }
    return {};
}

std::optional<sockaddr_un> addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// The running copy may have taken the lock a moment ago and not listen yet: it is given a few
// tries.
void askRunningCopy(const std::string& socketPath) {
    const std::optional<sockaddr_un> address = addressOf(socketPath);
    for (int attempt = 0; address && attempt < 20; ++attempt) {
        const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client >= 0 &&
            connect(client, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
            // The running copy may close the connection first: that is no reason to die of it.
            [[maybe_unused]] const ssize_t sent = send(client, "forward\n", 8, MSG_NOSIGNAL);
            close(client);
            return;
        }
        if (client >= 0) {
            close(client);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent) {
    const std::string folder = runtimeFolder();
    if (folder.empty()) {
        return; // nowhere safe to meet: every copy runs on its own
    }
    const std::string base = folder + "/" + key.toStdString();
    lock_ = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_ < 0) {
        return;
    }
    if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        anotherCopyRuns_ = true;
        askRunningCopy(base + ".socket");
        return;
    }
    socket_ = base + ".socket";
    listen();
}

SingleInstance::~SingleInstance() {
    notifier_.reset();
    if (listener_ >= 0) {
        close(listener_);
        unlink(socket_.c_str());
    }
    if (lock_ >= 0) {
        close(lock_);
    }
}

// The lock is this copy's: a socket left at its place belongs to a copy that ended without
// removing it.
void SingleInstance::listen() {
    const std::optional<sockaddr_un> address = addressOf(socket_);
    if (!address) {
        return;
    }
    unlink(socket_.c_str());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::listen(listener_, 4) != 0) {
        if (listener_ >= 0) {
            close(listener_);
            listener_ = -1;
        }
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SingleInstance::acceptAll);
}

void SingleInstance::acceptAll() {
    for (int client; (client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        close(client);
        emit broughtForward();
    }
}

} // namespace kalderis
