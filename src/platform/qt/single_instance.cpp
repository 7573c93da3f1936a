// One running copy per bundle and user, from Qt's parts: the first copy holds a QLockFile and
// listens on a local socket beside it; a later copy finds the lock taken, hands its activation
// token over the socket and waits for the answer, its events handled, before it ends.
#include "platform/platform.h"
#include "platform/qt/activation_token.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a later start waits for the running copy's answer; the running copy answers within
// `activationWait` once its event loop runs.
constexpr auto answerWait = 10s;
// How long a later start waits for a Wayland activation token of its own.
constexpr auto tokenWait = 2s;
// How long the running copy waits for its window to become active before it tells the later
// start that the window system refused.
constexpr auto activationWait = 2s;
// Between tries to reach a running copy that has taken the lock but does not listen yet.
constexpr auto retryInterval = 50ms;
// A request is two short lines; anything longer is not one.
constexpr qsizetype requestLimit = 8192;

const QByteArray forwardRequest = "forward\n";
const QByteArray shownAnswer = "shown\n";
const QByteArray refusedAnswer = "refused\n";

void sayLine(const std::string& text) {
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    std::fprintf(stderr, "%s: %s\n", qPrintable(program), text.c_str());
}

// A folder only this user can enter and change: a real folder, not a link, the user's own, with
// no permission for anyone else.
bool isPrivateFolder(const QString& path) {
    const int folder = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false;
    struct stat status {};
    const bool owned = ::fstat(folder, &status) == 0 && S_ISDIR(status.st_mode) &&
                       status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
    ::close(folder);
    return owned;
}

struct Place {
    QString folder;
    // The folder, and the one above it, are made private when they do not exist.
    bool make = false;
};

// Where copies of this user meet, in order: the runtime folder, a folder of the user's own in the
// temporary folder, one in the user's cache. A place that another user owns, or can write, or that
// is a link, is passed over, as is one whose socket path would be too long.
std::optional<QString> meetingFolder(const QString& name) {
    std::vector<Place> places;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime))
        places.push_back({QDir::cleanPath(runtime), false});
    const QString user = QString::number(::geteuid());
    places.push_back({QDir::cleanPath(QDir::tempPath()) + "/kalderis-" + user, true});
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (QDir::isAbsolutePath(cache))
        places.push_back({QDir::cleanPath(cache) + "/kalderis-" + user, true});
    for (const Place& place : places) {
        // Qt keeps room in the socket address for a zero byte on either side of the path.
        const QByteArray socket = QFile::encodeName(place.folder + "/" + name + ".socket");
        if (socket.size() + 2 > qsizetype(sizeof(sockaddr_un::sun_path)))
            continue;
        if (place.make) {
            ::mkdir(QFile::encodeName(QFileInfo(place.folder).path()).constData(), 0700);
            ::mkdir(QFile::encodeName(place.folder).constData(), 0700);
        }
        if (isPrivateFolder(place.folder))
            return place.folder;
    }
    return std::nullopt;
}

// The name of the lock and the socket: the bundle identifier and the bundle's real path, hashed
// to keep the socket path short.
QString keyName(const std::string& bundleIdentifier, const fs::path& bundleLocation) {
    std::error_code unresolved;
    fs::path real = fs::canonical(bundleLocation, unresolved);
    if (unresolved)
        real = fs::absolute(bundleLocation, unresolved).lexically_normal();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::fromStdString(bundleIdentifier));
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(QByteArray::fromStdString(real.string()));
    return "kalderis-" + QString::fromLatin1(hash.result().toHex().left(32));
}

enum class Answer { shown, refused, unanswered, lockTaken };

// A later start's request to the running copy: it hands over its activation token and waits for
// the answer. Should the running copy end meanwhile, even after taking the request, the lock
// becomes free and this start takes it instead.
class ForwardRequest {
  public:
    ForwardRequest(QLockFile& lock, QString socketPath, std::string appId)
        : lock_(lock), socketPath_(std::move(socketPath)), appId_(std::move(appId)) {}

    Answer run() {
        QObject::connect(&socket_, &QLocalSocket::connected, &loop_, [this] { send(); });
        QObject::connect(&socket_, &QLocalSocket::readyRead, &loop_, [this] { read(); });
        QObject::connect(&socket_, &QLocalSocket::errorOccurred, &loop_, [this] { retry(); });
        QObject::connect(&socket_, &QLocalSocket::disconnected, &loop_, [this] { retry(); });
        QTimer::singleShot(answerWait, &loop_, [this] { finish(Answer::unanswered); });
        knock();
        if (!answer_) {
            settleToken();
            loop_.exec();
        }
        tokenRequest_.reset();
        socket_.disconnect();
        socket_.abort();
        return *answer_;
    }

  private:
    // A start on Wayland that its launcher gave no token asks the compositor for one: without it
    // the compositor lets no window come forward.
    void settleToken() {
        std::string token = launchActivationToken();
        if (!token.empty() ||
            !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            token_ = std::move(token);
            send();
            return;
        }
        tokenRequest_ = std::make_unique<WaylandTokenRequest>(appId_, [this](std::string token) {
            token_ = std::move(token);
            send();
        });
        QTimer::singleShot(tokenWait, &loop_, [this] {
            if (!token_) {
                tokenRequest_.reset();
                token_ = "";
                send();
            }
        });
    }

    void knock() {
        if (answer_)
            return;
        if (lock_.tryLock(0)) {
            finish(Answer::lockTaken);
            return;
        }
        sent_ = false;
        received_.clear();
        {
            // An earlier connection ends unheard: it is no reason for yet another try.
            const QSignalBlocker quiet(socket_);
            socket_.abort();
        }
        socket_.connectToServer(socketPath_);
    }

    // The running copy may have taken the lock a moment ago and not listen yet, or have ended.
    void retry() {
        if (answer_ || retrying_)
            return;
        retrying_ = true;
        QTimer::singleShot(retryInterval, &loop_, [this] {
            retrying_ = false;
            knock();
        });
    }

    void send() {
        if (socket_.state() != QLocalSocket::ConnectedState || !token_ || sent_)
            return;
        sent_ = true;
        socket_.write(forwardRequest + QByteArray::fromStdString(*token_) + "\n");
        socket_.flush();
    }

    void read() {
        received_ += socket_.readAll();
        if (received_.startsWith(shownAnswer))
            finish(Answer::shown);
        else if (received_.startsWith(refusedAnswer))
            finish(Answer::refused);
        else if (received_.contains('\n'))
            finish(Answer::unanswered);
    }

    void finish(Answer answer) {
        if (answer_)
            return;
        answer_ = answer;
        loop_.quit();
    }

    QLockFile& lock_;
    const QString socketPath_;
    const std::string appId_;
    QEventLoop loop_;
    QLocalSocket socket_;
    std::unique_ptr<WaylandTokenRequest> tokenRequest_;
    std::optional<std::string> token_;
    QByteArray received_;
    bool sent_ = false;
    bool retrying_ = false;
    std::optional<Answer> answer_;
};

class QtSingleInstance final : public SingleInstance {
  public:
    QtSingleInstance(const std::string& bundleIdentifier, const fs::path& bundleLocation) {
        const QString name = keyName(bundleIdentifier, bundleLocation);
        const std::optional<QString> folder = meetingFolder(name);
        if (!folder) {
            sayLine("no private folder to meet other copies in; this copy runs on its own");
            return;
        }
        const QString socketPath = *folder + "/" + name + ".socket";
        lock_ = std::make_unique<QLockFile>(*folder + "/" + name + ".lock");
        // The copy holds the lock as long as it runs: only a lock whose process has ended is
        // stale, whatever its age.
        lock_->setStaleLockTime(0);
        if (!lock_->tryLock(0)) {
            if (lock_->error() != QLockFile::LockFailedError) {
                sayLine("cannot take the lock in " + folder->toStdString() +
                        "; this copy runs on its own");
                return;
            }
            switch (ForwardRequest(*lock_, socketPath, bundleIdentifier).run()) {
            case Answer::shown:
                anotherCopyRuns_ = true;
                return;
            case Answer::refused:
                anotherCopyRuns_ = true;
                sayLine("the window system did not bring the open window forward");
                return;
            case Answer::unanswered:
                anotherCopyRuns_ = true;
                sayLine("another copy is running but did not answer; its window was not brought "
                        "forward");
                return;
            case Answer::lockTaken:
                break;
            }
        }
        listen(socketPath);
    }

    bool anotherCopyRuns() const override { return anotherCopyRuns_; }

    void onBroughtForward(std::function<void(const std::string&)> handler) override {
        handler_ = std::move(handler);
    }

  private:
    // The lock is this copy's: a socket left at its place belongs to a copy that ended without
    // removing it.
    void listen(const QString& socketPath) {
        QLocalServer::removeServer(socketPath);
        server_ = std::make_unique<QLocalServer>();
        if (!server_->listen(socketPath)) {
            sayLine("cannot listen for later starts at " + socketPath.toStdString() + " (" +
                    server_->errorString().toStdString() + "); this copy runs on its own");
            server_.reset();
            lock_->unlock();
            return;
        }
        QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
            while (QLocalSocket* socket = server_->nextPendingConnection())
                hear(socket);
        });
    }

    // A request is "forward", a line feed, the activation token and a line feed.
    void hear(QLocalSocket* socket) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            const QByteArray request = socket->peek(requestLimit + 1);
            const qsizetype end = request.indexOf('\n', forwardRequest.size());
            if (end < 0 && request.size() <= requestLimit)
                return;
            if (end < 0 || !request.startsWith(forwardRequest)) {
                socket->abort();
                socket->deleteLater();
                return;
            }
            QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
            socket->readAll();
            if (handler_)
                handler_(
                    request.mid(forwardRequest.size(), end - forwardRequest.size()).toStdString());
            answerOnceActive(socket);
        });
    }

    // The window system tells no refusal: a window that has not become active in a while was
    // not let forward.
    static void answerOnceActive(QLocalSocket* socket) {
        if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
            socket->write(shownAnswer);
            socket->disconnectFromServer();
            return;
        }
        auto* watch = new QTimer(socket);
        const auto answer = [socket, watch](const QByteArray& word) {
            QObject::disconnect(qGuiApp, nullptr, watch, nullptr);
            watch->stop();
            watch->deleteLater();
            socket->write(word);
            socket->disconnectFromServer();
        };
        QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, watch,
                         [answer](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive)
                                 answer(shownAnswer);
                         });
        QObject::connect(watch, &QTimer::timeout, watch, [answer] { answer(refusedAnswer); });
        watch->setSingleShot(true);
        watch->start(activationWait);
    }

    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const std::string&)> handler_;
    bool anotherCopyRuns_ = false;
};

} // namespace

namespace platform {

std::unique_ptr<SingleInstance> makeSingleInstance(const std::string& bundleIdentifier,
                                                   const fs::path& bundleLocation) {
    return std::make_unique<QtSingleInstance>(bundleIdentifier, bundleLocation);
}

} // namespace platform
} // namespace kalderis
