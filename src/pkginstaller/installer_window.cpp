#include "pkginstaller/installer_window.h"
#include "pkginstaller/status_line.h"
#include "texts/texts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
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

#include <algorithm>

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

// A text of the catalogue with its places filled.
QString worded(std::string_view pattern, std::initializer_list<texts::Fill> values = {}) {
    return text(texts::fill(pattern, values));
}

QFont fontOfSize(int pixels, bool bold = false) {
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The window as a screen reader is told of it: a dialog, named by its title, that holds only what
// it shows; a hidden button or an empty line is not read out.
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
            if (child && !child->isWindow() && !child->isHidden())
                widgets << child;
        }
        return widgets;
    }
};

QAccessibleInterface* accessibleWindow(const QString& className, QObject* object) {
    if (className == QLatin1String(InstallerWindow::staticMetaObject.className()) &&
        object->isWidgetType()) {
        return new WindowAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

// pkexec's exit statuses: the user refused or was not allowed, and no agent could ask at all.
constexpr int kElevationRefused = 126;
constexpr int kElevationUnavailable = 127;

} // namespace

InstallerWindow::InstallerWindow(std::filesystem::path package, std::filesystem::path target,
                                 const PublicKey& key, QWidget* parent)
    : QWidget(parent), package_(std::move(package)), target_(std::move(target)) {
    QAccessible::installFactory(accessibleWindow);
    buildLayout();
    info_ = readSignature(package_, key, &result_.error);
    if (info_) {
        showReady();
    } else {
        state_ = State::Unreadable;
        showOutcome();
    }
}

InstallerWindow::~InstallerWindow() {
    if (worker_) {
        worker_->wait();
    }
    if (elevated_) {
        elevated_->waitForFinished(-1);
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
    if (!elevation_.command.empty() && !elevation_.mayWrite(target_)) {
        installElevated();
        return;
    }
    // result_ belongs to the worker until it finishes; the window does not read it meanwhile.
    worker_.reset(QThread::create([this] {
        InstallControl control{&written_, &cancelRequested_};
        control.allowDowngrade = allowDowngrade_;
        result_ = installPackage(package_, target_, *info_, control);
    }));
    connect(worker_.get(), &QThread::finished, this, &InstallerWindow::workerFinished);
    worker_->start();
    progressTimer_->start();
}

void InstallerWindow::installElevated() {
    // Whoever runs as administrator cannot be stopped from here.
    cancelButton_->setEnabled(false);
    progress_->setRange(0, 0);
    // Real paths, fixed now: a link that is repointed after consent changes nothing.
    std::error_code targetError;
    std::error_code packageError;
    const std::filesystem::path target = std::filesystem::canonical(target_, targetError);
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
              << QStringLiteral("--status-line");
    if (allowDowngrade_) {
        arguments << QStringLiteral("--allow-downgrade");
    }
    arguments << QStringLiteral("--target") << text(target) << text(package);
    elevated_ = std::make_unique<QProcess>();
    elevated_->setProcessChannelMode(QProcess::SeparateChannels);
    connect(elevated_.get(), &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus) {
        elevatedFinished(exitCode, elevated_->readAllStandardOutput());
    });
    connect(elevated_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            elevatedFinished(kElevationUnavailable, {});
        }
    });
    elevated_->start(text(elevation_.command.front()), arguments);
}

void InstallerWindow::elevatedFinished(int exitCode, const QByteArray& statusOutput) {
    elevated_.release()->deleteLater();
    result_ = {};
    const std::string target = target_.string();
    const std::optional<PackageError> reported = parseStatusLine(statusOutput.toStdString());
    if (exitCode == 0 && reported && reported->problem == Problem::None) {
        result_.success = true;
        result_.installedPath = target_ / info_->bundleName;
    } else if (exitCode == kElevationRefused && !reported) {
        result_.error = {
            Problem::ConsentRefused, {target}, "the administrator's consent was refused"};
    } else if (exitCode == kElevationUnavailable && !reported) {
        result_.error = {Problem::ConsentUnavailable, {target}, "pkexec could not ask for consent"};
    } else if (reported && reported->problem != Problem::None) {
        result_.error = *reported;
        result_.cancelled = reported->problem == Problem::Cancelled;
    } else {
        result_.error = {Problem::ElevatedRunFailed,
                         {std::to_string(exitCode)},
                         "the elevated run gave no status line; exit status " +
                             std::to_string(exitCode)};
    }
    finish();
}

void InstallerWindow::cancel() {
    if (state_ == State::Installing) {
        cancelRequested_ = true;
        cancelButton_->setEnabled(false);
        return;
    }
    close();
}

void InstallerWindow::closeEvent(QCloseEvent* event) {
    // Closing halfway stops the installation; the window goes once its scratch folder is gone.
    if (state_ == State::Installing) {
        cancel();
        event->ignore();
        return;
    }
    event->accept();
}

void InstallerWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (state_ == State::Ready) {
            install();
        } else if (state_ != State::Installing) {
            close();
        }
        return;
    case Qt::Key_Escape:
        cancel();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void InstallerWindow::buildLayout() {
    setFont(fontOfSize(14));
    setMinimumWidth(460);

    heading_ = new QLabel(this);
    heading_->setFont(fontOfSize(18, true));
    heading_->setObjectName(QStringLiteral("heading"));
    message_ = new QLabel(this);
    message_->setWordWrap(true);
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

    installButton_ = new QPushButton(worded(texts::install), this);
    installButton_->setObjectName(QStringLiteral("installButton"));
    installButton_->setDefault(true);
    cancelButton_ = new QPushButton(worded(texts::cancel), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    closeButton_ = new QPushButton(worded(texts::close), this);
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
    layout->addWidget(heading_);
    layout->addWidget(message_);
    layout->addWidget(detail_);
    layout->addWidget(progress_);
    layout->addStretch();
    layout->addLayout(buttons);
}

void InstallerWindow::showReady() {
    const std::string& bundle = info_->bundleName;
    setWindowTitle(worded(texts::installTitle, {{"name", bundle}}));
    heading_->setText(worded(texts::installTitle, {{"name", bundle}}));
    message_->setText(worded(texts::installInto, {{"name", bundle}, {"path", target_.string()}}));
    const std::string count = std::to_string(info_->entryCount);
    const std::string size =
        QLocale().formattedDataSize(static_cast<qint64>(info_->totalBytes)).toStdString();
    showDetail(worded(texts::packageDetail,
                      {{"path", package_.string()}, {"count", count}, {"size", size}}));
    closeButton_->hide();
}

void InstallerWindow::showInstalling() {
    heading_->setText(worded(texts::installing));
    progress_->setAccessibleName(heading_->text());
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
        setWindowTitle(worded(texts::installTitle, {{"name", package_.filename().string()}}));
        heading_->setText(worded(texts::packageUnreadable));
    } else {
        heading_->setText(worded(result_.success ? texts::installSucceeded : texts::installFailed));
    }
    if (result_.success) {
        message_->setText(worded(texts::installedInto, {{"name", info_->bundleName},
                                                        {"path", result_.installedPath.string()}}));
        showDetail({});
    } else {
        message_->setText(text(result_.error.message()));
        showDetail(text(result_.error.detail));
    }
    installButton_->hide();
    cancelButton_->hide();
    closeButton_->show();
    closeButton_->setDefault(true);
}

void InstallerWindow::showDetail(const QString& detail) {
    // An empty line takes no room below the message and the stretch keeps the buttons in place.
    detail_->setText(detail);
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
    }
    emit finished(result_);
    if (result_.cancelled) {
        close();
    }
}

} // namespace kalderis
