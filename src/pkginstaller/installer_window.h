#pragma once

#include "pkginstaller/package.h"
#include "pkginstaller/signature.h"

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QProcess;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;

namespace kalderis {

// How the window installs where the user may not write: with an administrator's consent, the
// installer runs `--confirm --status-line` under `command` (polkit's pkexec, which asks for it),
// given the target and the package by their real paths, resolved before consent is asked.
struct Elevation {
    std::vector<std::string> command;
    std::filesystem::path installer;
    std::function<bool(const std::filesystem::path&)> mayWrite = mayWriteFolder;
};

// The installer's window: names the bundle a package holds and the folder it goes to, installs it
// on "安装" with its progress and a Cancel that stops it, and then shows the outcome. A package
// without a valid signature by `key` is shown as an error at once.
class InstallerWindow : public QWidget {
    Q_OBJECT

  public:
    InstallerWindow(std::filesystem::path package, std::filesystem::path target,
                    const PublicKey& key, QWidget* parent = nullptr);
    ~InstallerWindow() override;

    // Used from then on when the target folder cannot be written; without it such an
    // installation simply fails.
    void setElevation(Elevation elevation) { elevation_ = std::move(elevation); }
    // Lets the installation replace a newer copy with this older release.
    void setAllowDowngrade(bool allow) { allowDowngrade_ = allow; }

    // The program's exit status for what happened so far: 0 installed, 1 nothing installed yet
    // (cancelled), 2 failed or the package cannot be read.
    int exitCode() const;

  public slots:
    // Starts the installation off the GUI thread. For a package that cannot be read it reports
    // that failure at once instead.
    void install();
    // Before the installation: closes the window. During it: stops it, and the window closes once
    // the partial copy is gone.
    void cancel();

  signals:
    void finished(const kalderis::InstallResult& result);

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Return installs (or closes once there is an outcome), Escape cancels, whichever button
    // has the focus.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    enum class State { Ready, Installing, Done, Unreadable };

    void buildLayout();
    void showReady();
    void showInstalling();
    void showOutcome();
    void workerFinished();
    void installElevated();
    void elevatedFinished(int exitCode, const QByteArray& statusOutput);
    void finish();
    void showProgress();
    void showDetail(const QString& detail);

    std::filesystem::path package_;
    std::filesystem::path target_;
    std::optional<PackageInfo> info_;
    InstallResult result_;
    State state_ = State::Ready;
    std::unique_ptr<QThread> worker_;
    std::unique_ptr<QProcess> elevated_;
    Elevation elevation_;
    std::atomic<std::uint64_t> written_ = 0;
    std::atomic<bool> cancelRequested_ = false;
    bool allowDowngrade_ = false;

    QLabel* heading_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* detail_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTimer* progressTimer_ = nullptr;
    QPushButton* installButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};

} // namespace kalderis
