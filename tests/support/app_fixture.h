#pragma once

#include "desktop/app_delegate.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/preferences_file.h"
#include "support/bundle_fixture.h"
#include "support/core_fixture.h"
#include "support/fake_desktop.h"
#include "support/temp_folder.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kalderis::test {

// A running application as the entry point would make it, on the real system services of
// AppFolders and a fake desktop.
class AppFixture : public AppFolders {
  public:
    // Makes the desktop that the application uses instead of the fake, given the applications
    // folder.
    using DesktopMaker = std::function<std::unique_ptr<Desktop>(const std::filesystem::path&)>;

    explicit AppFixture(bool installer, std::vector<std::string> arguments = {},
                        const std::string& model = "R460", const DesktopMaker& makeDesktop = {});

    // Launches the application: restores the preference, builds the window, renders.
    AppDelegate& launch();
    // Launches it and shows the installer's step or the device tool's tab `state`.
    AppDelegate& launchOn(std::int64_t state);

    AppDelegate& delegate() { return *delegate_; }
    // Ends the delegate's life while the rest of the fixture stays.
    void destroyDelegate() { delegate_.reset(); }
    FakeDesktop desktop;
    std::unique_ptr<Desktop> realDesktop;

    // The elements now on the surface, bottom first, each radio button of a group on its own.
    QList<QWidget*> elements() const;
    QStringList texts() const;
    QPushButton* buttonTitled(const QString& title) const;
    QRadioButton* radioTitled(const QString& title) const;
    QLabel* labelWithText(const QString& text) const;
    // The element of the current screen with the key, a radio group included.
    QWidget* elementKeyed(const QString& key) const;

  private:
    std::shared_ptr<AppDelegate> delegate_;
};

// What `widget` draws on white at the display scale `scale`.
QImage picture(QWidget* widget, qreal scale);

} // namespace kalderis::test
