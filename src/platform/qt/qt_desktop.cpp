#include "platform/qt/qt_desktop.h"

#include "platform/bundle.h"
#include "platform/linux/menu_entry.h"

// Before Qt, whose "signals" keyword would rename a field of GIO's headers.
#include <dlfcn.h>
#include <gio/gio.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kalderis {
namespace fs = std::filesystem;

namespace {

QString fromPath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// On X11 the package installer's dialog is told the window of the program that opens it, the
// application's one visible main window, and stays above it. Wayland has no such handle.
QStringList transientFor() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    for (const QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->type() == Qt::Window)
            return {QStringLiteral("--transient-for"), QString::number(window->winId())};
    }
    return {};
}

bool startDetached(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached();
}

class QtTimer : public Timer {
  public:
    QtTimer(double seconds, std::function<void()> tick) {
        timer_.setInterval(static_cast<int>(seconds * 1000));
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
        timer_.start();
    }
    void invalidate() override { timer_.stop(); }
    bool isValid() const override { return timer_.isActive(); }

  private:
    QTimer timer_;
};

} // namespace

bool QtDesktop::openURL(const std::string& url) {
    fs::path path = url;
    if (!path.is_absolute())
        return false;
    if (path.extension() == ".app")
        return openBundle(path);
    if (path.extension() == ".pkg")
        return openPackage(path);
    return false;
}

bool QtDesktop::openBundle(const fs::path& location) {
    auto bundle = Bundle::open(location);
    auto executable = bundle ? bundle->executableURL() : std::nullopt;
    if (!executable)
        return false;
    std::error_code error;
    if (!fs::is_regular_file(*executable, error))
        return false;
    return startDetached(fromPath(*executable), {});
}

bool QtDesktop::openPackage(const fs::path& package) {
    std::error_code error;
    // The target folder is the package installer's business: it makes a missing applications
    // folder as an administrator, which the person running the wizard usually is not.
    if (!fs::is_regular_file(package, error) || settings_.packageInstaller.empty())
        return false;
    QStringList arguments;
    for (const auto& argument : settings_.packageInstallerArguments)
        arguments << QString::fromStdString(argument);
    arguments << transientFor() << "--target" << fromPath(settings_.applicationsFolder)
              << fromPath(package);
    return startDetached(fromPath(settings_.packageInstaller), arguments);
}

bool QtDesktop::openPrinterSettings() {
    for (const auto& command : settings_.printerSettingsCommands) {
        QString program = QStandardPaths::findExecutable(QString::fromStdString(command.front()));
        if (program.isEmpty())
            continue;
        QStringList arguments;
        for (auto argument = std::next(command.begin()); argument != command.end(); ++argument)
            arguments << QString::fromStdString(*argument);
        return startDetached(program, arguments);
    }
    return false;
}

namespace {

// A word for a POSIX shell: as it is when it needs no quoting, else in single quotes, each quote
// of its own written as '\''.
std::string shellWord(const std::string& text) {
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '/' || c == '.' || c == '_' || c == '-';
        }))
        return text;
    std::string word = "'";
    for (const char c : text) {
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    return word + "'";
}

// GIO, loaded the first time something goes to the Trash: linked to the library, it would be
// loaded at every start, the previews' included.
struct Gio {
    decltype(&g_get_user_data_dir) userDataFolder = nullptr;
    decltype(&g_file_new_for_path) fileForPath = nullptr;
    decltype(&g_file_trash) trash = nullptr;
    decltype(&g_cancellable_new) newCancellable = nullptr;
    decltype(&g_cancellable_cancel) cancel = nullptr;
    decltype(&g_io_error_quark) ioErrors = nullptr;
    decltype(&g_object_unref) release = nullptr;
    decltype(&g_error_free) freeError = nullptr;

    // Nothing when the library or one of its functions cannot be found.
    static const Gio* get() {
        static const std::optional<Gio> loaded = []() -> std::optional<Gio> {
            void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
            if (!library)
                return std::nullopt;
            auto find = [library]<typename Function>(Function& function, const char* name) {
                function = reinterpret_cast<Function>(dlsym(library, name));
                return function != nullptr;
            };
            Gio gio;
            if (!find(gio.userDataFolder, "g_get_user_data_dir") ||
                !find(gio.fileForPath, "g_file_new_for_path") || !find(gio.trash, "g_file_trash") ||
                !find(gio.newCancellable, "g_cancellable_new") ||
                !find(gio.cancel, "g_cancellable_cancel") ||
                !find(gio.ioErrors, "g_io_error_quark") || !find(gio.release, "g_object_unref") ||
                !find(gio.freeError, "g_error_free"))
                return std::nullopt;
            return gio;
        }();
        return loaded ? &*loaded : nullptr;
    }
};

// GLib finds the Trash in $XDG_DATA_HOME, or below the home folder: $HOME, else the password
// database's entry, else the root folder. A Trash at a relative path or below the root folder is
// not the user's, and nothing is put there.
bool trashOutOfReach(const Gio& gio) {
    const fs::path data = gio.userDataFolder();
    return !data.is_absolute() || data.lexically_normal() == "/.local/share";
}

// The device that `path` lies on, or the one its nearest existing folder lies on.
dev_t deviceOf(fs::path path) {
    struct stat status {};
    while (::stat(path.c_str(), &status) != 0 && path.has_relative_path())
        path = path.parent_path();
    return status.st_dev;
}

// GIO moves the item into the Trash and writes its record there, the original path escaped; it
// gives up at the first error instead of trying further names. It looks at `cancellable` before
// it begins: a move under way runs to its end. GIO's own message is in English and stays here:
// the application words the failure from its reason.
std::optional<RecycleError> trashItem(const Gio* gio, const fs::path& item,
                                      GCancellable* cancellable) {
    RecycleError failure{RecycleError::Reason::refused, item.filename().string()};
    if (!gio) {
        failure.reason = RecycleError::Reason::noTrashService;
        return failure;
    }
    if (trashOutOfReach(*gio)) {
        failure.reason = RecycleError::Reason::noHomeFolder;
        return failure;
    }
    GFile* file = gio->fileForPath(item.c_str());
    GError* error = nullptr;
    const bool moved = gio->trash(file, cancellable, &error);
    gio->release(file);
    if (moved)
        return std::nullopt;
    if (error) {
        if (error->domain == gio->ioErrors() && error->code == G_IO_ERROR_CANCELLED)
            failure.reason = RecycleError::Reason::tooSlow;
        // GIO has no Trash for an item on another disk than the user's data (a system's internal
        // mount, or a disk where the user may make none): the user deletes their own copy.
        if (error->domain == gio->ioErrors() && error->code == G_IO_ERROR_NOT_SUPPORTED &&
            deviceOf(item) != deviceOf(gio->userDataFolder())) {
            failure.reason = RecycleError::Reason::otherFileSystem;
            failure.command = "rm -r -- " + shellWord(item.string());
        }
        gio->freeError(error);
    }
    return failure;
}

} // namespace

// Work handed to the main thread, delivered only while the desktop exists: the desktop closes the
// gate when it ends, and whatever was posted but has not run goes with the receiver.
class QtDesktop::MainThreadGate {
  public:
    // Made on the main thread, which the receiver then belongs to.
    MainThreadGate() : receiver_(std::make_unique<QObject>()) {}

    void post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        if (receiver_)
            QMetaObject::invokeMethod(receiver_.get(), std::move(work), Qt::QueuedConnection);
    }
    void close() {
        std::lock_guard lock(mutex_);
        receiver_.reset();
    }

  private:
    std::mutex mutex_;
    std::unique_ptr<QObject> receiver_;
};

namespace {

// What a move's thread shares with the move: the thread holds nothing else of the desktop, so
// that it may run on harmlessly when a file system holds it past the desktop's end.
class MoveProgress {
  public:
    // The cancellable is made on the main thread, before the thread that uses it.
    explicit MoveProgress(const Gio* gio)
        : gio_(gio), cancellable_(gio ? gio->newCancellable() : nullptr) {}
    ~MoveProgress() {
        if (cancellable_)
            gio_->release(cancellable_);
    }
    MoveProgress(const MoveProgress&) = delete;
    MoveProgress& operator=(const MoveProgress&) = delete;

    const Gio* gio() const { return gio_; }
    GCancellable* cancellable() const { return cancellable_; }
    // From any thread.
    void cancel() const {
        if (cancellable_)
            gio_->cancel(cancellable_);
    }
    // The thread is done with the move and returns.
    void end() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
    }
    bool ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    // True when the thread ended before `deadline`.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, deadline, [this] { return ended_; });
    }

  private:
    const Gio* gio_;
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

// A thread whose move had not returned when the desktop ended, cancelled and waited for: the
// process keeps it, and joins it at a later hand-over once it has returned, or ends with it.
// Kept in a list that is never destroyed, so that no running thread is ever destructed.
void keepForTheProcess(std::thread thread, std::shared_ptr<MoveProgress> progress) {
    using Kept = std::pair<std::thread, std::shared_ptr<MoveProgress>>;
    static std::mutex mutex;
    static auto* kept = new std::vector<Kept>();
    std::lock_guard lock(mutex);
    std::erase_if(*kept, [](Kept& entry) {
        if (!entry.second->ended())
            return false;
        entry.first.join();
        return true;
    });
    kept->emplace_back(std::move(thread), std::move(progress));
}

} // namespace

// One move to the Trash on a thread of its own, with its time limit. Made and ended on the main
// thread.
class QtDesktop::TrashMove {
  public:
    // Starts the move; `finished` gets its outcome on the move's thread, once the move has
    // returned.
    TrashMove(std::vector<fs::path> items, std::vector<MenuEntry> menuEntries, fs::path dataFolder,
              std::chrono::milliseconds timeLimit,
              std::function<void(std::optional<RecycleError>)> finished)
        : progress_(std::make_shared<MoveProgress>(Gio::get())) {
        limit_.setSingleShot(true);
        QObject::connect(&limit_, &QTimer::timeout, [progress = progress_] { progress->cancel(); });
        limit_.start(timeLimit);
        thread_ = std::thread([items = std::move(items), menuEntries = std::move(menuEntries),
                               data = std::move(dataFolder), finished = std::move(finished),
                               progress = progress_] {
            std::optional<RecycleError> error;
            for (auto item = items.begin(); !error && item != items.end(); ++item)
                error = trashItem(progress->gio(), *item, progress->cancellable());
            // A device settings tool in the Trash no longer belongs in the application menu.
            if (!error) {
                for (const auto& entry : menuEntries)
                    removeFromMenu(entry, data);
            }
            progress->end();
            finished(std::move(error));
        });
    }
    // Joins the thread once it has returned; one that has not passes to the process.
    ~TrashMove() {
        if (progress_->ended())
            thread_.join();
        else
            keepForTheProcess(std::move(thread_), progress_);
    }
    TrashMove(const TrashMove&) = delete;
    TrashMove& operator=(const TrashMove&) = delete;

    void cancel() const { progress_->cancel(); }
    bool ended() const { return progress_->ended(); }
    bool waitUntil(std::chrono::steady_clock::time_point deadline) const {
        return progress_->waitUntil(deadline);
    }

  private:
    std::shared_ptr<MoveProgress> progress_;
    QTimer limit_;
    std::thread thread_;
};

namespace {

// pkexec's exit statuses when the program did not run: the person dismissed the dialog; polkit
// refused, or no agent could ask.
constexpr int consentDismissed = 126;
constexpr int consentNotGiven = 127;

// What the user may do with `item`: move it themselves, or only with an administrator, or not at
// all, on a read-only file system.
enum class Access { user, administrator, readOnly };

// Moving an item out of its folder needs write and search permission on the folder and, where
// the folder is sticky, the item or the folder to be the user's own.
Access accessTo(const fs::path& item) {
    const fs::path folder = item.parent_path();
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        if (errno == EROFS)
            return Access::readOnly;
        return errno == EACCES || errno == EPERM ? Access::administrator : Access::user;
    }
    struct stat holder {};
    struct stat status {};
    const uid_t user = ::geteuid();
    if (user != 0 && ::stat(folder.c_str(), &holder) == 0 && (holder.st_mode & S_ISVTX) != 0 &&
        holder.st_uid != user && ::lstat(item.c_str(), &status) == 0 && status.st_uid != user)
        return Access::administrator;
    return Access::user;
}

// What an administrator runs in a terminal to remove the copy, with the system-wide menu entry
// and icon that it has.
std::string administratorCommand(const fs::path& item, const fs::path& dataFolder) {
    std::string command = "sudo rm -r -- " + shellWord(item.string());
    if (const std::optional<MenuEntry> entry = menuEntryOf(item); entry && !dataFolder.empty()) {
        for (const fs::path& file : menuFilesOf(*entry, dataFolder)) {
            std::error_code ignored;
            if (fs::exists(fs::symlink_status(file, ignored)))
                command += " " + shellWord(file.string());
        }
    }
    return command;
}

// The remover's status line, "status N ...": N, or nothing when there is no such line.
std::optional<int> reportedStatus(const QByteArray& output) {
    const std::string text = output.toStdString();
    if (!text.starts_with("status ") || !text.ends_with('\n') || text.find('\n') != text.size() - 1)
        return std::nullopt;
    const std::size_t end = std::min(text.find(' ', 7), text.size() - 1);
    int status = -1;
    const auto [last, error] = std::from_chars(text.data() + 7, text.data() + end, status);
    if (error != std::errc() || last != text.data() + end || status < 0)
        return std::nullopt;
    return status;
}

} // namespace

// A copy's own remover run as administrator for this user, with consent asked by the elevation
// command. Made and ended on the main thread, which its answer reaches through Qt's signals.
class QtDesktop::ElevatedMove {
  public:
    ElevatedMove(const std::vector<std::string>& command, const fs::path& remover,
                 std::function<void(int exitStatus, const QByteArray& output)> finished) {
        QStringList arguments;
        for (auto word = std::next(command.begin()); word != command.end(); ++word)
            arguments << QString::fromStdString(*word);
        arguments << fromPath(remover);
        process_.setStandardInputFile(QProcess::nullDevice());
        // The remover's detail, for the engineer, goes where the tool's own messages go.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::finished, &process_,
                         [this, finished](int exitStatus, QProcess::ExitStatus how) {
                             finished(how == QProcess::NormalExit ? exitStatus : -1,
                                      process_.readAllStandardOutput());
                         });
        QObject::connect(&process_, &QProcess::errorOccurred, &process_,
                         [finished](QProcess::ProcessError error) {
                             if (error == QProcess::FailedToStart)
                                 finished(-2, {});
                         });
        process_.start(QString::fromStdString(command.front()), arguments);
    }
    // No answer comes after this: a consent still asked for is called off with a signal, which
    // reaches pkexec while it runs as this user; a remover at work, which runs as root, ends by
    // itself and is waited for until `deadline`.
    void stop(std::chrono::steady_clock::time_point deadline) {
        process_.disconnect();
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!process_.waitForFinished(static_cast<int>(std::max<long>(left.count(), 1)))) {
            process_.kill();
            process_.waitForFinished(100);
        }
    }
    bool running() const { return process_.state() != QProcess::NotRunning; }

  private:
    QProcess process_;
};

void QtDesktop::answerLater(RecycleCompletion completion, std::optional<RecycleError> error) {
    gate_->post(
        [completion = std::move(completion), error = std::move(error)] { completion(error); });
}

// Where the user may not move the copy, its own remover moves it, run as administrator with
// consent: no time limit, as the consent dialog waits for the person. The outcome is the
// remover's own status line, or pkexec's status when the remover never ran.
void QtDesktop::recycleElevated(const fs::path& item, RecycleCompletion completion) {
    using Reason = RecycleError::Reason;
    const fs::path remover = item / "Contents" / "MacOS" / KALDERIS_REMOVER_NAME;
    RecycleError failure{Reason::refused, item.filename().string(),
                         administratorCommand(item, settings_.dataFolder)};
    std::error_code error;
    if (!fs::is_regular_file(remover, error)) {
        failure.reason = Reason::noRemover;
        answerLater(std::move(completion), failure);
        return;
    }
    auto finished = [this, failure, remover, completion = std::move(completion)](
                        int exitStatus, const QByteArray& output) mutable {
        const std::optional<int> reported = reportedStatus(output);
        std::optional<RecycleError> answer = failure;
        if (reported && *reported == 0 && exitStatus == 0) {
            answer = std::nullopt;
        } else if (reported && *reported > 0 &&
                   *reported <= static_cast<int>(Reason::trashUnusable)) {
            answer->reason = static_cast<Reason>(*reported);
        } else if (!reported && exitStatus == consentDismissed) {
            answer->reason = Reason::consentRefused;
            answer->command.clear();
        } else if (!reported && exitStatus == consentNotGiven) {
            // In a terminal pkexec asks by itself, without a graphical agent.
            answer->reason = Reason::notAuthorized;
            answer->command =
                shellWord(settings_.elevationCommand.front()) + " " + shellWord(remover.string());
        } else if (!reported && exitStatus == -2) {
            answer->reason = Reason::needsAdministrator;
        }
        // The process object goes from the event loop, once its own signal has returned.
        gate_->post([this, completion = std::move(completion), answer = std::move(answer)] {
            std::erase_if(elevatedMoves_, [](const auto& move) { return !move->running(); });
            completion(answer);
        });
    };
    elevatedMoves_.push_back(
        std::make_unique<ElevatedMove>(settings_.elevationCommand, remover, std::move(finished)));
}

QtDesktop::QtDesktop(QtDesktopSettings settings)
    : settings_(std::move(settings)), gate_(std::make_shared<MainThreadGate>()) {}

QtDesktop::~QtDesktop() {
    gate_->close();
    const auto elevatedDeadline = std::chrono::steady_clock::now() + settings_.trashEndWait;
    for (const auto& move : elevatedMoves_)
        move->stop(elevatedDeadline);
    elevatedMoves_.clear();
    // Quitting stops the moves that have not begun; one under way ends in its own time, and is
    // waited for a little, so that a move that completes is complete, its menu entry gone too.
    for (const auto& move : moves_)
        move->cancel();
    const auto deadline = std::chrono::steady_clock::now() + settings_.trashEndWait;
    for (const auto& move : moves_)
        move->waitUntil(deadline);
    moves_.clear();
}

// The answer is the move's own, given once its thread has returned, never the clock's: at the
// time limit the move is cancelled, and a move that had already begun completes, which is then
// what the user is told, the tool ending as after any successful move. A move that a file system
// holds for longer, even after the cancel, gets no answer until it returns: whatever the tool
// said before might turn out untrue, and meanwhile the tool runs on and can be quit.
void QtDesktop::recycle(std::vector<fs::path> items, RecycleCompletion completion) {
    for (const auto& item : items) {
        const Access access = accessTo(item);
        if (access == Access::readOnly) {
            answerLater(std::move(completion),
                        RecycleError{RecycleError::Reason::readOnly, item.filename().string()});
            return;
        }
        // One copy at a time: the tool moves its own bundle, and nothing else.
        if (access == Access::administrator && items.size() == 1) {
            recycleElevated(item, std::move(completion));
            return;
        }
    }
    std::vector<MenuEntry> menuEntries;
    for (const auto& item : items) {
        if (auto entry = menuEntryOf(item); entry && !settings_.dataFolder.empty())
            menuEntries.push_back(std::move(*entry));
    }
    auto finished = [this, gate = gate_,
                     completion = std::move(completion)](std::optional<RecycleError> error) {
        gate->post([this, completion, error = std::move(error)] {
            removeEndedMoves();
            completion(error);
        });
    };
    moves_.push_back(std::make_unique<TrashMove>(std::move(items), std::move(menuEntries),
                                                 settings_.dataFolder, settings_.trashTimeLimit,
                                                 std::move(finished)));
}

void QtDesktop::removeEndedMoves() {
    std::erase_if(moves_, [](const std::unique_ptr<TrashMove>& move) { return move->ended(); });
}

int QtDesktop::runAlert(const Alert& alert) {
    QMessageBox box;
    // Named by the product, as macOS names an alert by its application, never by the executable.
    box.setWindowTitle(QGuiApplication::applicationDisplayName());
    box.setIcon(alert.informational ? QMessageBox::Information : QMessageBox::Warning);
    box.setText(QString::fromStdString(alert.messageText));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    // The box would wrap the informative text at its narrowest; each of its lines is one phrase
    // and keeps to one line.
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setMinimumWidth(
            informative->fontMetrics().boundingRect(QRect(), 0, informative->text()).width());
    std::vector<QPushButton*> buttons;
    for (const auto& title : alert.buttons)
        buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::ActionRole));
    // The first button is the default, as on macOS, and Escape answers with it too: in every
    // alert of the program it is the one that changes nothing.
    if (!buttons.empty()) {
        box.setDefaultButton(buttons.front());
        box.setEscapeButton(buttons.front());
    }
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i])
            return firstButtonResponse + static_cast<int>(i);
    }
    return firstButtonResponse;
}

std::unique_ptr<Timer> QtDesktop::scheduleRepeatingTimer(double seconds,
                                                         std::function<void()> tick) {
    return std::make_unique<QtTimer>(seconds, std::move(tick));
}

void QtDesktop::runOnMainThread(std::function<void()> work) {
    gate_->post(std::move(work));
}

void QtDesktop::terminate(int exitStatus) {
    QCoreApplication::exit(exitStatus);
}

} // namespace kalderis
