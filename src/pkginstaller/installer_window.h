#pragma once

#include "pkginstaller/package.h"
#include "pkginstaller/signature.h"
#include "texts/texts.h"

#include <QDeadlineTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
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
// given the target and the package by their real paths, resolved before consent is asked. Where
// no consent can be had, the window names the command an administrator runs instead.
struct Elevation {
    std::vector<std::string> command;
    std::filesystem::path installer;
    std::function<bool(const std::filesystem::path&)> mayWrite = mayWriteFolder;
};

// The installer's window: names the bundle a package holds and the folder it goes to, installs it
// on "安装" with its progress and a Cancel that stops it, and then shows the outcome, with the
// focus on "关闭" and the sentence announced to a screen reader. A package without a valid
// signature by `key` is shown as an error at once. It is a dialog of a fixed size, which tiling
// window managers float, and keeps a dialog's keys: Return presses the focused button, else the
// default one; Escape cancels.
class InstallerWindow : public QWidget {
    Q_OBJECT

  public:
    // How long running work is given to stop once asked, before the window gives up waiting.
    static constexpr std::chrono::milliseconds defaultStopPatience{4000};

    InstallerWindow(std::filesystem::path package, std::filesystem::path target,
                    const PublicKey& key, texts::Language language = texts::Language::chinese,
                    std::chrono::milliseconds stopPatience = defaultStopPatience,
                    QWidget* parent = nullptr);
    // Stops running work as stopWork() does. A worker thread that outlives the patience is still
    // waited for, as it works on this window's members, and an elevated run that cannot be killed
    // as long as Qt waits for a process it ends; the program itself ends without them.
    ~InstallerWindow() override;

    // Used from then on when the target folder cannot be written; without it such an
    // installation simply fails.
    void setElevation(Elevation elevation) { elevation_ = std::move(elevation); }
    // Lets the installation replace a newer copy with this older release.
    void setAllowDowngrade(bool allow) { allowDowngrade_ = allow; }
    // The applications folder, which only root makes when it is missing: where it is the target,
    // anyone else asks for consent.
    void setApplicationsFolder(std::filesystem::path folder) {
        applicationsFolder_ = std::move(folder);
    }

    // The program's exit status for what happened so far: 0 installed, 1 nothing installed yet
    // (cancelled), 2 failed or the package cannot be read.
    int exitCode() const;

    // Asks running work to stop (the worker thread, or the elevated run and a consent prompt
    // still pending) and waits for it until the stop patience has passed since it was first asked,
    // killing an elevated run that may be killed. True once nothing runs any more; no outcome is
    // reported from here on.
    bool stopWork();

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
    // Closing halfway stops the installation; the window goes once the work has stopped, or
    // when the stop patience has passed.
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    enum class State { Ready, Installing, Done, Unreadable };

    void buildLayout();
    void showReady();
    void showInstalling();
    void showOutcome();
    void workerFinished();
    bool needsConsent() const;
    void installElevated();
    // Nothing for `exitCode` when the elevation command could not be started.
    void elevatedFinished(std::optional<int> exitCode, const QByteArray& statusOutput);
    void forwardElevatedErrors();
    void finish();
    void requestStop();
    void stopOverdue();
    void showProgress();
    void showDetail(const QString& detail);
    QPushButton* defaultButton() const;

    std::filesystem::path package_;
    std::filesystem::path target_;
    std::optional<PackageInfo> info_;
    InstallResult result_;
    State state_ = State::Ready;
    std::unique_ptr<QThread> worker_;
    std::unique_ptr<QProcess> elevated_;
    Elevation elevation_;
    std::filesystem::path applicationsFolder_;
    // What an administrator runs instead of the elevated run, and the end of what pkexec and the
    // run said on standard error, which tells a refusal by polkit from a missing agent.
    std::string administratorCommand_;
    QByteArray elevatedErrors_;
    std::atomic<std::uint64_t> written_ = 0;
    std::atomic<bool> cancelRequested_ = false;
    bool allowDowngrade_ = false;
    // Set once the work is asked to stop: until when it is waited for, whether that time has
    // passed, and whether the window is to close then.
    std::optional<QDeadlineTimer> stopDeadline_;
    bool stopOverdue_ = false;
    bool closeRequested_ = false;
    const std::chrono::milliseconds stopPatience_;
    // The language of everything the window shows and says.
    const texts::Language language_;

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
