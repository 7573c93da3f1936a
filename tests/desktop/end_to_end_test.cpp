#include "core/installed_copy.h"
#include "platform/qt/qt_desktop.h"
#include "support/app_fixture.h"
#include "support/trash_home.h"
#include "support/wait_for.h"

#include <QTest>

#include <gtest/gtest.h>

namespace kalderis::test {
namespace {

namespace fs = std::filesystem;

// The real desktop services, with every alert answered by the test.
class AnsweringDesktop : public QtDesktop {
  public:
    using QtDesktop::QtDesktop;
    int runAlert(const Alert& alert) override {
        alerts.push_back(alert);
        return answer;
    }
    void terminate(int exitStatus) override { terminations.push_back(exitStatus); }

    int answer = secondButtonResponse;
    std::vector<Alert> alerts;
    std::vector<int> terminations;
};

std::unique_ptr<Desktop> makeAnsweringDesktop(const fs::path& applications) {
    QtDesktopSettings settings;
    settings.applicationsFolder = applications;
    return std::make_unique<AnsweringDesktop>(settings);
}

TEST(EndToEnd, TheInstallerInstallsTheToolThroughThePackageInstaller) {
    AppFixture app(true, {"--preview-step", "1"}, "R460", [](const fs::path& applications) {
        QtDesktopSettings settings;
        settings.applicationsFolder = applications;
        settings.packageInstaller = builtPackageInstaller();
        settings.packageInstallerArguments = {"--confirm"};
        return std::make_unique<AnsweringDesktop>(settings);
    });
    AppDelegate& delegate = app.launch();

    app.radioTitled("网络连接")->click();
    app.buttonTitled("下一步")->click();
    app.buttonTitled("安装")->click();
    EXPECT_EQ(delegate.state().page, Step{3});

    ASSERT_TRUE(
        waitFor([&] { return delegate.state().page == Step::done; }, std::chrono::seconds(20)))
        << "the installed copy was not seen; applications folder holds: "
        << (fs::exists(app.applications / "KALDERIS R460.app") ? "the tool" : "nothing");
    EXPECT_NE(app.labelWithText("安装完成"), nullptr);
    // The choice is stored off the main thread once the copy is seen.
    EXPECT_TRUE(waitFor([&] {
        return app.preferences->objectForKey("connectionChoice") == InfoValue(std::int64_t{1});
    }));
    EXPECT_FALSE(delegate.watching());

    // The installed copy is a working device settings tool.
    const Identity identity = identityOf("R460", true, platform::unicodeLowerCased);
    EXPECT_TRUE(currentInstallPresent(*app.system, identity));
}

TEST(EndToEnd, TheToolMovesItsOwnBundleToTheTrashAndEnds) {
    // GLib takes the Trash of the data folder only for items on the home's file system.
    TrashHome home;
    AppFixture app(false, {}, "R460", makeAnsweringDesktop);
    auto& desktop = static_cast<AnsweringDesktop&>(*app.realDesktop);
    AppDelegate& delegate = app.launch();
    delegate.selectTab(Tab::software);
    app.buttonTitled("卸载…")->click();

    ASSERT_TRUE(waitFor([&] { return !desktop.terminations.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(desktop.alerts.size(), 1u);
    EXPECT_FALSE(fs::exists(app.bundle));
    EXPECT_TRUE(fs::exists(home.trash() / "files" / app.bundle.filename() / "Contents/Info.plist"));
}

TEST(EndToEnd, CancellingTheUninstallKeepsTheBundle) {
    AppFixture app(false, {}, "R460", makeAnsweringDesktop);
    auto& desktop = static_cast<AnsweringDesktop&>(*app.realDesktop);
    desktop.answer = firstButtonResponse;
    app.launch().uninstall();
    ASSERT_TRUE(waitFor([&] { return desktop.alerts.size() == 1; }, std::chrono::seconds(10)));
    // The answer was handled in the same turn of the event loop as the alert.
    EXPECT_TRUE(fs::exists(app.bundle / "Contents/Info.plist"));
    EXPECT_TRUE(desktop.terminations.empty());
}

} // namespace
} // namespace kalderis::test
