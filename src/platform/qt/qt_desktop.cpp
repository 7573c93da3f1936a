#include "platform/qt/qt_desktop.h"

#include "platform/bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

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
    if (url == printerSettingsLink)
        return openPrinterSettings();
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
    // macOS always has its applications folder; a Linux machine may not have one yet.
    fs::create_directories(settings_.applicationsFolder, error);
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

// Qt 6.4's moveToTrash, when it cannot make the user's Trash, moves the item into files/ below
// the working folder and still reports success. The Trash folders are therefore made first, and
// an item that went astray anyway is put back where it was.
std::optional<std::string> prepareTrash() {
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir trash(data + "/Trash");
    if (data.isEmpty() || !QDir().mkpath(trash.filePath("files")) ||
        !QDir().mkpath(trash.filePath("info")))
        return "无法使用废纸篓：无法创建文件夹“" + trash.path().toStdString() + "”。";
    return std::nullopt;
}

std::optional<std::string> moveToTrash(const fs::path& item) {
    QFile file(fromPath(item));
    const bool moved = file.moveToTrash();
    if (moved && QDir::isAbsolutePath(file.fileName()))
        return std::nullopt;
    if (moved)
        QFile::rename(QDir::current().absoluteFilePath(file.fileName()), fromPath(item));
    std::string error = "“" + item.filename().string() + "”无法移到废纸篓。";
    if (!moved && !file.errorString().isEmpty())
        error += "\n" + file.errorString().toStdString();
    return error;
}

} // namespace

void QtDesktop::recycle(std::vector<fs::path> items, RecycleCompletion completion) {
    std::thread([items = std::move(items), completion = std::move(completion)] {
        std::optional<std::string> error = prepareTrash();
        for (auto item = items.begin(); !error && item != items.end(); ++item)
            error = moveToTrash(*item);
        completion(std::move(error));
    }).detach();
}

int QtDesktop::runAlert(const Alert& alert) {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(alert.messageText));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<std::string> titles = alert.buttons;
    if (titles.empty())
        titles.push_back("好");
    std::vector<QPushButton*> buttons;
    for (const auto& title : titles)
        buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::ActionRole));
    // The first button is the default, as on macOS, and Escape answers with it too: in every
    // alert of the program it is the one that changes nothing.
    box.setDefaultButton(buttons.front());
    box.setEscapeButton(buttons.front());
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i])
            return firstButtonResponse + static_cast<int>(i);
    }
    return firstButtonResponse;
}

void QtDesktop::showErrorAlert(const std::string& error) {
    runAlert({error, "", {}});
}

std::unique_ptr<Timer> QtDesktop::scheduleRepeatingTimer(double seconds,
                                                         std::function<void()> tick) {
    return std::make_unique<QtTimer>(seconds, std::move(tick));
}

void QtDesktop::runOnMainThread(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void QtDesktop::terminate(int exitStatus) {
    QCoreApplication::exit(exitStatus);
}

} // namespace kalderis
