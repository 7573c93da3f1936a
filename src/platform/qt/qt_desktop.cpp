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

#include <atomic>
#include <mutex>
#include <thread>

namespace kalderis {
namespace fs = std::filesystem;

namespace {

QString fromPath(const fs::path& path) {
    return QString::fromStdString(path.string());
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
    if (!fs::is_regular_file(package, error) || settings_.packageInstaller.empty())
        return false;
    // macOS always has its applications folder; a Linux machine may not have one yet, and an
    // installer without the folder it installs into could only fail.
    fs::create_directories(settings_.applicationsFolder, error);
    if (error)
        return false;
    QStringList arguments;
    for (const auto& argument : settings_.packageInstallerArguments)
        arguments << QString::fromStdString(argument);
    arguments << "--target" << fromPath(settings_.applicationsFolder) << fromPath(package);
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

// GIO, loaded the first time something goes to the Trash: linked to the library, it would be
// loaded at every start, the previews' included.
struct Gio {
    decltype(&g_get_user_data_dir) userDataFolder = nullptr;
    decltype(&g_file_new_for_path) fileForPath = nullptr;
    decltype(&g_file_trash) trash = nullptr;
    decltype(&g_object_unref) release = nullptr;
    decltype(&g_error_free) freeError = nullptr;

    // Nothing when the library or one of its functions cannot be found.
    static const Gio* get() {
        static const std::optional<Gio> loaded = []() -> std::optional<Gio> {
            void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
            if (!library)
                return std::nullopt;
            Gio gio;
            gio.userDataFolder = reinterpret_cast<decltype(&g_get_user_data_dir)>(
                dlsym(library, "g_get_user_data_dir"));
            gio.fileForPath = reinterpret_cast<decltype(&g_file_new_for_path)>(
                dlsym(library, "g_file_new_for_path"));
            gio.trash = reinterpret_cast<decltype(&g_file_trash)>(dlsym(library, "g_file_trash"));
            gio.release =
                reinterpret_cast<decltype(&g_object_unref)>(dlsym(library, "g_object_unref"));
            gio.freeError =
                reinterpret_cast<decltype(&g_error_free)>(dlsym(library, "g_error_free"));
            if (!gio.userDataFolder || !gio.fileForPath || !gio.trash || !gio.release ||
                !gio.freeError)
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

// GIO moves the item into the Trash and writes its record there, the original path escaped; it
// gives up at the first error instead of trying further names.
std::optional<RecycleError> trashItem(const fs::path& item) {
    RecycleError failure{RecycleError::Reason::refused, item.filename().string(), {}};
    const Gio* gio = Gio::get();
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
    const bool moved = gio->trash(file, nullptr, &error);
    gio->release(file);
    if (moved)
        return std::nullopt;
    if (error) {
        failure.detail = error->message;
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
    // Only on the main thread, while the gate is open.
    QObject* receiver() const { return receiver_.get(); }
    void close() {
        std::lock_guard lock(mutex_);
        receiver_.reset();
    }

  private:
    std::mutex mutex_;
    std::unique_ptr<QObject> receiver_;
};

namespace {

// The answer to one recycle: the move's, or the time limit's when that comes first.
class RecycleOutcome {
  public:
    RecycleOutcome(std::shared_ptr<QtDesktop::MainThreadGate> gate,
                   Desktop::RecycleCompletion completion)
        : gate_(std::move(gate)), completion_(std::move(completion)) {}

    // Hands the first answer to the main thread; later ones are dropped.
    void answer(std::optional<RecycleError> error) {
        if (answered_.exchange(true))
            return;
        gate_->post(
            [completion = std::move(completion_), error = std::move(error)] { completion(error); });
    }
    bool answered() const { return answered_; }

  private:
    std::shared_ptr<QtDesktop::MainThreadGate> gate_;
    Desktop::RecycleCompletion completion_;
    std::atomic<bool> answered_ = false;
};

} // namespace

QtDesktop::QtDesktop(QtDesktopSettings settings)
    : settings_(std::move(settings)), gate_(std::make_shared<MainThreadGate>()) {}

QtDesktop::~QtDesktop() {
    gate_->close();
}

void QtDesktop::recycle(std::vector<fs::path> items, RecycleCompletion completion) {
    auto outcome = std::make_shared<RecycleOutcome>(gate_, std::move(completion));
    // A Trash on a file system that stops answering would hold the move for ever: after the time
    // limit the move counts as failed, and the tool carries on.
    RecycleError late{RecycleError::Reason::tooSlow,
                      items.empty() ? std::string() : items.front().filename().string(),
                      {}};
    QTimer::singleShot(settings_.trashTimeLimit, gate_->receiver(),
                       [outcome, late] { outcome->answer(late); });
    // A device settings tool in the Trash no longer belongs in the application menu.
    std::vector<MenuEntry> menuEntries;
    for (const auto& item : items) {
        if (auto entry = menuEntryOf(item); entry && !settings_.dataFolder.empty())
            menuEntries.push_back(std::move(*entry));
    }
    std::thread([items = std::move(items), menuEntries = std::move(menuEntries),
                 data = settings_.dataFolder, outcome] {
        std::optional<RecycleError> error;
        for (auto item = items.begin(); !error && !outcome->answered() && item != items.end();
             ++item)
            error = trashItem(*item);
        if (!error) {
            for (const auto& entry : menuEntries)
                removeFromMenu(entry, data);
        }
        outcome->answer(std::move(error));
    }).detach();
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
