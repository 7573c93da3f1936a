#pragma once

#include "pkginstaller/package.h"

#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>

class QCloseEvent;
class QLabel;
class QPushButton;
class QThread;

namespace kalderis {

// The installer's window: names the bundle a package holds and the folder it goes to, installs it
// on "安装" and then shows the outcome. A package that cannot be read is shown as an error at once.
class InstallerWindow : public QWidget {
    Q_OBJECT

  public:
    InstallerWindow(std::filesystem::path package, std::filesystem::path target,
                    QWidget* parent = nullptr);
    ~InstallerWindow() override;

    // The program's exit status for what happened so far: 0 installed, 1 nothing installed yet
    // (cancelled), 2 failed or the package cannot be read.
    int exitCode() const;

  public slots:
    // Starts the installation off the GUI thread. For a package that cannot be read it reports
    // that failure at once instead.
    void install();

  signals:
    void finished(const kalderis::InstallResult& result);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    enum class State { Ready, Installing, Done, Unreadable };

    void buildLayout();
    void showReady();
    void showInstalling();
    void showOutcome();
    void workerFinished();

    std::filesystem::path package_;
    std::filesystem::path target_;
    std::optional<PackageInfo> info_;
    InstallResult result_;
    State state_ = State::Ready;
    std::unique_ptr<QThread> worker_;

    QLabel* heading_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* installButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};

} // namespace kalderis
