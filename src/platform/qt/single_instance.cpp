#include "platform/qt/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalderis {
namespace {

// The user's runtime folder, or a folder of the user's own in the temporary folder: never a place
// where another user could take the lock or the socket first.
QString runtimeFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat status {};
    if (!runtime.isEmpty() && stat(runtime.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == geteuid()) {
        return QString::fromLocal8Bit(runtime);
    }
    const QString folder = QDir::tempPath() + QStringLiteral("/kalderis-%1").arg(geteuid());
    mkdir(folder.toLocal8Bit().constData(), 0700);
    if (lstat(folder.toLocal8Bit().constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == geteuid() && (status.st_mode & 077) == 0) {
        return folder;
    }
    return {};
}

} // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent) {
    const QString folder = runtimeFolder();
    if (folder.isEmpty()) {
        return; // nowhere safe to meet: every copy runs on its own
    }
    const QString base = folder + QLatin1Char('/') + key;
    lock_ = open((base + QStringLiteral(".lock")).toLocal8Bit().constData(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_ < 0) {
        return;
    }
    const QString socket = base + QStringLiteral(".socket");
    if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        anotherCopyRuns_ = true;
        askRunningCopy(socket);
        return;
    }
    // The lock is ours: a socket left there belongs to a copy that ended without removing it.
    QLocalServer::removeServer(socket);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_.nextPendingConnection()) {
            client->deleteLater();
            emit broughtForward();
        }
    });
    server_.listen(socket);
}

SingleInstance::~SingleInstance() {
    server_.close();
    if (lock_ >= 0) {
        close(lock_);
    }
}

// The running copy may have taken the lock a moment ago and not listen yet: it is given a few
// tries.
void SingleInstance::askRunningCopy(const QString& socket) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        QLocalSocket client;
        client.connectToServer(socket);
        if (client.waitForConnected(250)) {
            client.write("forward\n");
            client.waitForBytesWritten(250);
            client.disconnectFromServer();
            return;
        }
        QThread::msleep(100);
    }
}

} // namespace kalderis
