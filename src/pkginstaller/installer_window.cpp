#include "pkginstaller/installer_window.h"
#include "drawing/announcement.h"
#include "drawing/focus_ring.h"
#include "drawing/palette.h"
#include "drawing/printer_picture.h"
#include "pkginstaller/status_line.h"
#include "texts/texts.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace kalderis {
namespace {

constexpr int kExitInstalled = 0;
constexpr int kExitCancelled = 1;
constexpr int kExitFailed = 2;

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

QString text(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// A text of the catalogue in `language` with its places filled, as the window shows it.
QString shown(texts::TextId id, texts::Language language,
              std::initializer_list<texts::Fill> values = {}) {
    return text(texts::worded(id, language, values));
}

QFont fontOfSize(int pixels, bool bold = false) {
    QFont font(QStringLiteral(KALDERIS_SYSTEM_FONT_FAMILY));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The window as a screen reader is told of it: a dialog, named by its title, that holds only what
// it shows; a hidden button, an empty line or the focus ring is not read out.
class WindowAccessible : public QAccessibleWidget {
  public:
    explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Dialog) {}

    int childCount() const override { return static_cast<int>(shown().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> widgets = shown();
        return index >= 0 && index < widgets.size()
                   ? QAccessible::queryAccessibleInterface(widgets[index])
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? static_cast<int>(shown().indexOf(child->object())) : -1;
    }

  private:
    QList<QWidget*> shown() const {
        QList<QWidget*> widgets;
        for (QObject* object : widget()->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child && !child->isWindow() && !child->isHidden() &&
                !qobject_cast<FocusRing*>(child))
                widgets << child;
        }
        return widgets;
    }
};

// The name a screen reader gives the application, set by the window. Qt would take it from the
// application's name, which on X11 is also the window class that finds the window, or from a
// display name, which Qt then appends to the window's title.
QString& nameForReaders() {
    static QString name;
    return name;
}

class ApplicationAccessible : public QAccessibleApplication {
  public:
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name ? nameForReaders() : QAccessibleApplication::text(kind);
    }
};

QAccessibleInterface* accessibleWindow(const QString& className, QObject* object) {
    if (object == QCoreApplication::instance()) {
        return new ApplicationAccessible;
    }
    if (className == QLatin1String(InstallerWindow::staticMetaObject.className()) &&
        object->isWidgetType()) {
        return new WindowAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

// The product a package is for: its bundle's name without ".app", e.g. "KALDERIS R460"; the
// brand alone when the package cannot be read.
std::string productOf(const std::optional<PackageInfo>& info) {
    if (!info) {
        return std::string(texts::brand);
    }
    return std::filesystem::path(info->bundleName).stem().string();
}

// pkexec's exit statuses: 126, the user dismissed the consent dialog; 127, polkit did not
// authorize the user (an administrator's rule says no, or the password was wrong) or no agent
// could ask at all. pkexec says which on standard error, in English whatever the locale; this line
// is the refusal's.
constexpr int kElevationRefused = 126;
constexpr int kElevationUnavailable = 127;
constexpr const char* kNotAuthorized = "Error executing command as another user: Not authorized";
// How much of the elevated run's standard error the window keeps to tell those apart.
constexpr qsizetype kErrorsKept = 4096;

// A path as one word of a shell's command line: quoted when it holds more than plain characters.
std::string shellWord(const std::string& word) {
    const auto plain = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._-+,:=@%").find(static_cast<char>(c)) != std::string_view::npos;
    };
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) {
        return word;
    }
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The real path of `folder`; of its parent when `folder` is a missing applications folder, which
// the elevated run makes.
std::filesystem::path realTarget(const std::filesystem::path& folder,
                                 const std::filesystem::path& applications,
                                 std::error_code& error) {
    namespace fs = std::filesystem;
    fs::path real = fs::canonical(folder, error);
    if (error != std::errc::no_such_file_or_directory || applications.empty() ||
        !namesApplicationsFolder(folder, applications)) {
        return real;
    }
    fs::path named = fs::absolute(folder, error).lexically_normal();
    if (!named.has_filename()) {
        named = named.parent_path();
    }
    real = fs::canonical(named.parent_path(), error) / named.filename();
    return real;
}

} // namespace

InstallerWindow::InstallerWindow(std::filesystem::path package, std::filesystem::path target,
                                 const PublicKey& key, texts::Language language,
                                 std::chrono::milliseconds stopPatience, QWidget* parent)
    : QWidget(parent), package_(std::move(package)), target_(std::move(target)),
      stopPatience_(stopPatience), language_(language) {
    QAccessible::installFactory(accessibleWindow);
    setWindowFlags(Qt::Dialog);
    buildLayout();
    setWindowIcon(printerIcon(palette::red()));
    info_ = readSignature(package_, key, &result_.error);
    nameForReaders() =
        shown(texts::TextId::packageInstallerName, language_, {{"product", productOf(info_)}});
    const std::string name = info_ ? info_->bundleName : package_.filename().string();
    // Qt takes a window's title as it is unless the application has a display name.
    setWindowTitle(shown(texts::TextId::installTitle, language_, {{"name", name}}));
    setAccessibleDescription(
        shown(texts::TextId::installInto, language_, {{"name", name}, {"path", target_.string()}}));
    if (info_) {
        showReady();
    } else {
        state_ = State::Unreadable;
        showOutcome();
    }
}

InstallerWindow::~InstallerWindow() {
    stopWork();
    if (worker_) {
        worker_->wait();
    }
}

int InstallerWindow::exitCode() const {
    switch (state_) {
    case State::Ready:
    case State::Installing:
        return kExitCancelled;
    case State::Done:
        return result_.success ? kExitInstalled : result_.cancelled ? kExitCancelled : kExitFailed;
    case State::Unreadable:
        return kExitFailed;
    }
    return kExitFailed;
}

bool InstallerWindow::stopWork() {
    requestStop();
    const QDeadlineTimer deadline = stopDeadline_.value_or(QDeadlineTimer(stopPatience_));
    // Nothing is reported from here on: the outcome would reach a window on its way out.
    if (worker_) {
        worker_->disconnect(this);
        if (!worker_->wait(deadline)) {
            return false;
        }
        worker_.reset();
    }
    if (elevated_) {
        elevated_->disconnect(this);
        const auto left = static_cast<int>(deadline.remainingTime());
        if (!elevated_->waitForFinished(std::max(left, 0))) {
            // One that runs as administrator cannot be killed from here, and is left to end by
            // itself on the end of its input.
            elevated_->kill();
            if (!elevated_->waitForFinished(100)) {
                return false;
            }
        }
        elevated_.reset();
    }
    return true;
}

void InstallerWindow::install() {
    if (state_ == State::Unreadable) {
        emit finished(result_);
        return;
    }
    if (state_ != State::Ready) {
        return;
    }
    state_ = State::Installing;
    showInstalling();
    if (needsConsent()) {
        installElevated();
        return;
    }
    // result_ belongs to the worker until it finishes; the window does not read it meanwhile.
    worker_.reset(QThread::create([this] {
        InstallControl control{&written_, &cancelRequested_};
        control.allowDowngrade = allowDowngrade_;
        control.applicationsFolder = applicationsFolder_;
        result_ = installPackage(package_, target_, *info_, control);
    }));
    connect(worker_.get(), &QThread::finished, this, &InstallerWindow::workerFinished);
    worker_->start();
    progressTimer_->start();
}

bool InstallerWindow::needsConsent() const {
    if (elevation_.command.empty()) {
        return false;
    }
    if (!elevation_.mayWrite(target_)) {
        return true;
    }
    // Only root makes the missing applications folder.
    std::error_code unknown;
    return geteuid() != 0 && !applicationsFolder_.empty() &&
           !std::filesystem::exists(target_, unknown) && !unknown &&
           namesApplicationsFolder(target_, applicationsFolder_);
}

void InstallerWindow::installElevated() {
    progress_->setRange(0, 0);
    // Real paths, fixed now: a link that is repointed after consent changes nothing.
    std::error_code targetError;
    std::error_code packageError;
    const std::filesystem::path target = realTarget(target_, applicationsFolder_, targetError);
    const std::filesystem::path package = std::filesystem::canonical(package_, packageError);
    if (targetError || packageError) {
        result_ = {};
        result_.error = {targetError ? Problem::TargetMissing : Problem::CannotOpenPackage,
                         {targetError ? target_.string() : package_.string()},
                         (targetError ? targetError : packageError).message()};
        finish();
        return;
    }
    QStringList arguments;
    for (auto word = elevation_.command.begin() + 1; word != elevation_.command.end(); ++word) {
        arguments << text(*word);
    }
    arguments << text(elevation_.installer) << QStringLiteral("--confirm")
              << QStringLiteral("--status-line") << QStringLiteral("--cancel-on-eof");
    // An older release is never installed through a user's consent: the elevated run would
    // refuse the option, so it is not given.
    arguments << QStringLiteral("--target") << text(target) << text(package);
    administratorCommand_ = texts::worded(texts::TextId::administratorCommand, language_,
                                          {{"installer", shellWord(elevation_.installer.string())},
                                           {"target", shellWord(target.string())},
                                           {"package", shellWord(package.string())}});
    elevatedErrors_.clear();
    elevated_ = std::make_unique<QProcess>();
    // Where no agent of the desktop can ask, pkexec asks on its controlling terminal: a window
    // started from a terminal would wait for a password typed there, unseen. In a session of its
    // own it has none, and says at once that nobody could ask.
    elevated_->setChildProcessModifier([] { setsid(); });
    // The run's standard input stays open while the window wants it to go on.
    connect(elevated_.get(), &QProcess::readyReadStandardError, this,
            &InstallerWindow::forwardElevatedErrors);
    connect(elevated_.get(), &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus) {
        elevatedFinished(exitCode, elevated_->readAllStandardOutput());
    });
    connect(elevated_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            elevatedFinished(std::nullopt, {});
        }
    });
    elevated_->start(text(elevation_.command.front()), arguments);
}

void InstallerWindow::forwardElevatedErrors() {
    // The technical detail, for the engineer, goes where the window's own goes.
    const QByteArray errors = elevated_->readAllStandardError();
    std::fwrite(errors.constData(), 1, static_cast<std::size_t>(errors.size()), stderr);
    elevatedErrors_ = (elevatedErrors_ + errors).right(kErrorsKept);
}

void InstallerWindow::elevatedFinished(std::optional<int> exitCode,
                                       const QByteArray& statusOutput) {
    forwardElevatedErrors();
    elevated_.release()->deleteLater();
    result_ = {};
    const std::string target = target_.string();
    const std::optional<PackageError> reported = parseStatusLine(statusOutput.toStdString());
    if (!exitCode) {
        result_.error = {Problem::ConsentProgramMissing,
                         {target, administratorCommand_},
                         elevation_.command.front() + " could not be started"};
    } else if (exitCode == 0 && reported && reported->problem == Problem::None) {
        result_.success = true;
        result_.installedPath = target_ / info_->bundleName;
    } else if (stopDeadline_ && !reported) {
        // Ended on the window's request before it could say anything, at the consent prompt.
        result_.error = {Problem::Cancelled, {}, "stopped while asking for consent"};
        result_.cancelled = true;
    } else if (exitCode == kElevationRefused && !reported) {
        result_.error = {Problem::ConsentRefused,
                         {target, administratorCommand_},
                         "the administrator's consent was refused"};
    } else if (exitCode == kElevationUnavailable && !reported &&
               elevatedErrors_.contains(kNotAuthorized)) {
        result_.error = {Problem::ConsentNotGranted,
                         {target, administratorCommand_},
                         "polkit did not authorize the user"};
    } else if (exitCode == kElevationUnavailable && !reported) {
        result_.error = {Problem::ConsentUnavailable,
                         {target, administratorCommand_},
                         "pkexec could not ask for consent"};
    } else if (reported && reported->problem != Problem::None) {
        result_.error = *reported;
        result_.cancelled = reported->problem == Problem::Cancelled;
    } else {
        result_.error = {Problem::ElevatedRunFailed,
                         {std::to_string(*exitCode)},
                         "the elevated run gave no status line; exit status " +
                             std::to_string(*exitCode)};
    }
    finish();
}

void InstallerWindow::cancel() {
    if (state_ == State::Installing) {
        requestStop();
        return;
    }
    close();
}

void InstallerWindow::requestStop() {
    if (state_ != State::Installing || stopDeadline_) {
        return;
    }
    stopDeadline_ = QDeadlineTimer(stopPatience_);
    QTimer::singleShot(stopPatience_, this, &InstallerWindow::stopOverdue);
    cancelRequested_ = true;
    if (elevated_) {
        // The end of its input stops the installer, also once it runs as administrator, where
        // no signal of this user reaches it; the signal ends a consent prompt still pending.
        elevated_->closeWriteChannel();
        elevated_->terminate();
    }
}

void InstallerWindow::stopOverdue() {
    stopOverdue_ = true;
    if (state_ == State::Installing && closeRequested_) {
        close();
    }
}

void InstallerWindow::closeEvent(QCloseEvent* event) {
    if (state_ == State::Installing && !stopOverdue_) {
        closeRequested_ = true;
        requestStop();
        event->ignore();
        return;
    }
    event->accept();
}

void InstallerWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // A focused button that is not the default one leaves Return to the window.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        QPushButton* pressed = focused && focused->isVisible() ? focused : defaultButton();
        if (pressed && pressed->isEnabled()) {
            pressed->click();
        }
        return;
    }
    case Qt::Key_Escape:
        cancel();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

QPushButton* InstallerWindow::defaultButton() const {
    for (QPushButton* button : {installButton_, closeButton_}) {
        if (button->isDefault() && button->isVisibleTo(this)) {
            return button;
        }
    }
    return nullptr;
}

void InstallerWindow::buildLayout() {
    setFont(fontOfSize(14));

    heading_ = new QLabel(this);
    heading_->setFont(fontOfSize(18, true));
    heading_->setObjectName(QStringLiteral("heading"));
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    // A sentence may name a command to run instead, to be copied.
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setObjectName(QStringLiteral("message"));
    detail_ = new QLabel(this);
    detail_->setWordWrap(true);
    detail_->setFont(fontOfSize(12));
    detail_->setForegroundRole(QPalette::PlaceholderText);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail_->setObjectName(QStringLiteral("detail"));

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->hide();
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(100);
    connect(progressTimer_, &QTimer::timeout, this, &InstallerWindow::showProgress);

    installButton_ = new QPushButton(shown(texts::TextId::install, language_), this);
    installButton_->setObjectName(QStringLiteral("installButton"));
    installButton_->setDefault(true);
    cancelButton_ = new QPushButton(shown(texts::TextId::cancel, language_), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    closeButton_ = new QPushButton(shown(texts::TextId::close, language_), this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    connect(installButton_, &QPushButton::clicked, this, &InstallerWindow::install);
    connect(cancelButton_, &QPushButton::clicked, this, &InstallerWindow::cancel);
    connect(closeButton_, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(installButton_);
    buttons->addWidget(closeButton_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    // A dialog's fixed size, fitted to what it says, at least 460 wide: tiling window managers
    // float it instead of stretching it over the screen.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addStrut(460 - 24 - 24);
    layout->addWidget(heading_);
    layout->addWidget(message_);
    layout->addWidget(detail_);
    layout->addWidget(progress_);
    layout->addStretch();
    layout->addLayout(buttons);

    // The focused button gets the main window's ring once the keyboard is used.
    new FocusRing(this);
}

void InstallerWindow::showReady() {
    const std::string& bundle = info_->bundleName;
    heading_->setText(shown(texts::TextId::installTitle, language_, {{"name", bundle}}));
    message_->setText(shown(texts::TextId::installInto, language_,
                            {{"name", bundle}, {"path", target_.string()}}));
    const std::string count = std::to_string(info_->entryCount);
    const std::string size =
        QLocale().formattedDataSize(static_cast<qint64>(info_->totalBytes)).toStdString();
    showDetail(shown(texts::TextId::packageDetail, language_,
                     {{"path", package_.string()}, {"count", count}, {"size", size}}));
    // A reader names the package by its file, not by the whole path of a scratch folder.
    detail_->setAccessibleName(
        shown(texts::TextId::packageDetail, language_,
              {{"path", package_.filename().string()}, {"count", count}, {"size", size}}));
    closeButton_->hide();
}

void InstallerWindow::showInstalling() {
    heading_->setText(shown(texts::TextId::installing, language_));
    progress_->setAccessibleName(heading_->text());
    // The focus goes to Cancel before the button that had it is disabled.
    if (focusWidget() == installButton_) {
        cancelButton_->setFocus(Qt::OtherFocusReason);
    }
    installButton_->setEnabled(false);
    progress_->setValue(0);
    progress_->show();
}

void InstallerWindow::showProgress() {
    const std::uint64_t total = std::max<std::uint64_t>(info_->totalBytes, 1);
    progress_->setValue(static_cast<int>(std::min<std::uint64_t>(written_, total) * 1000 / total));
}

void InstallerWindow::showOutcome() {
    if (state_ == State::Unreadable) {
        heading_->setText(shown(texts::TextId::packageUnreadable, language_));
    } else {
        heading_->setText(
            shown(result_.success ? texts::TextId::installSucceeded : texts::TextId::installFailed,
                  language_));
    }
    if (result_.success) {
        message_->setText(
            shown(texts::TextId::installedInto, language_,
                  {{"name", info_->bundleName}, {"path", result_.installedPath.string()}}));
        showDetail({});
    } else {
        // The sentence alone: the technical detail is English, for the engineer, and goes to
        // standard error.
        message_->setText(text(result_.error.message(language_)));
        showDetail({});
    }
    // What the dialog is about is now its outcome: a reader is not told again what it would do.
    setAccessibleDescription(message_->text());
    // The focus moves to Close before the buttons that may have it go.
    closeButton_->show();
    closeButton_->setDefault(true);
    closeButton_->setFocus(Qt::OtherFocusReason);
    installButton_->hide();
    cancelButton_->hide();
}

void InstallerWindow::showDetail(const QString& detail) {
    // An empty line takes no room below the message and the stretch keeps the buttons in place.
    detail_->setText(detail);
    detail_->setAccessibleName({});
    detail_->setVisible(!detail.isEmpty());
}

void InstallerWindow::workerFinished() {
    worker_->wait();
    worker_.reset();
    finish();
}

void InstallerWindow::finish() {
    progressTimer_->stop();
    progress_->hide();
    state_ = State::Done;
    if (!result_.cancelled) {
        showOutcome();
        // A screen reader says the outcome, wherever the focus was.
        announce(message_);
    }
    emit finished(result_);
    if (result_.cancelled) {
        close();
    }
}

} // namespace kalderis
