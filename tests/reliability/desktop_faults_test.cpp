// Faults the desktop application meets on real files: no Trash to take the tool, and a preview
// that cannot be written. The tool keeps running with its bundle whole; a failed preview
// ends with an error and leaves any older image as it was.
#include "app/identity.h"
#include "package_fixtures.h"
#include "platform/qt/qt_desktop.h"
#include "reliability/restricted_process.h"
#include "support/app_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace kalderis::testing {
namespace {

namespace fs = std::filesystem;

bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i)
        QTest::qWait(10);
    return done();
}

// The real desktop services; the uninstall confirmation is answered and the rest recorded.
class RecordingDesktop : public QtDesktop {
  public:
    using QtDesktop::QtDesktop;
    int runAlert(const Alert&) override { return secondButtonResponse; }
    void showErrorAlert(const std::string& error) override { errors.push_back(error); }
    void terminate(int exitStatus) override { terminations.push_back(exitStatus); }

    std::vector<std::string> errors;
    std::vector<int> terminations;
};

struct TrashFaultCase {
    std::string name;
    // Lays out the user's data folder below `home` and answers it.
    std::function<fs::path(const fs::path& home)> prepare;
};

// No Trash can be made in the user's data folder: the uninstall fails with the real desktop
// services, and the application carries on as if nothing had been tried.
TEST(TrashFaults, WithoutATrashTheToolShowsOneErrorKeepsRunningAndItsBundleStaysWhole) {
    const std::vector<TrashFaultCase> cases = {
        {"the data folder lies below a regular file",
         [](const fs::path& home) {
             writeFile(home / "file", "not a folder");
             return home / "file" / "data";
         }},
        {"the Trash is a regular file",
         [](const fs::path& home) {
             writeFile(home / "data" / "Trash", "not a folder");
             return home / "data";
         }},
        {"the Trash's files folder is a regular file",
         [](const fs::path& home) {
             writeFile(home / "data" / "Trash" / "files", "not a folder");
             return home / "data";
         }},
    };
    for (const TrashFaultCase& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder home;
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(row.prepare(home.path()).string()));
        AppFixture app(false, {}, "R460", [](const fs::path& applications) {
            QtDesktopSettings settings;
            settings.applicationsFolder = applications;
            return std::make_unique<RecordingDesktop>(settings);
        });
        auto& desktop = static_cast<RecordingDesktop&>(*app.realDesktop);
        AppDelegate& delegate = app.launch();
        delegate.selectTab(2);
        const pkgtest::Tree before = pkgtest::snapshot(app.bundle);
        ASSERT_FALSE(before.empty());

        app.buttonTitled("卸载…")->click();

        ASSERT_TRUE(waitFor([&] { return !desktop.errors.empty(); })) << "no error was shown";
        QTest::qWait(50);
        qunsetenv("XDG_DATA_HOME");
        EXPECT_EQ(desktop.errors.size(), 1u);
        EXPECT_NE(desktop.errors.front().find("废纸篓"), std::string::npos)
            << desktop.errors.front();
        EXPECT_TRUE(desktop.terminations.empty());
        EXPECT_EQ(pkgtest::snapshot(app.bundle), before);
        EXPECT_FALSE(fs::exists(fs::current_path() / "files" / app.bundle.filename()));
        // Still running: the tab shows, and the next action works.
        EXPECT_NE(app.buttonTitled("卸载…"), nullptr);
        delegate.selectTab(1);
        EXPECT_NE(app.buttonTitled("保存设置"), nullptr);
    }
}

struct PreviewFaultCase {
    std::string name;
    Restrictions restrictions;
    // Lays out `folder` and answers the path the preview is written to.
    std::function<fs::path(const fs::path& folder)> prepare;
};

TEST(PreviewFaults, AFailedExportEndsWithStatusOneAndLeavesTheFolderAsItWas) {
    const auto olderImage = [](const fs::path& folder) {
        writeFile(folder / "out.png", "the older image");
        return folder / "out.png";
    };
    const std::vector<PreviewFaultCase> cases = {
        {"a path below a regular file",
         {},
         [](const fs::path& folder) {
             writeFile(folder / "file", "not a folder");
             return folder / "file" / "out.png";
         }},
        {"a folder the user may not write, holding an older image", {.asNobody = true}, olderImage},
        {"a full disk, an older image in the folder", {.fileSizeLimit = 4096}, olderImage},
    };
    for (const PreviewFaultCase& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder top;
        fs::permissions(top.path(), fs::perms::owner_all | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        // A home the user "nobody" may write, for the font cache and the runtime folder.
        const fs::path home = top / "home";
        fs::create_directories(home / "runtime");
        giveToNobody(home, fs::perms::owner_all);
        giveToNobody(home / "runtime", fs::perms::owner_all);
        const fs::path folder = top / "previews";
        fs::create_directories(folder);
        const fs::path target = row.prepare(folder);
        const pkgtest::Tree before = pkgtest::snapshot(folder);

        const ProcessResult run =
            runRestricted(builtInstallerBundle() / "Contents" / "MacOS" / "kalderis",
                          {"--render-preview", target.string()},
                          {{"HOME", home.string()},
                           {"XDG_CONFIG_HOME", (home / "config").string()},
                           {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                           {"QT_QPA_PLATFORM", "offscreen"}},
                          row.restrictions);

        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 1) << run.standardError;
        EXPECT_NE(
            run.standardError.find("cannot write the preview image to \"" + target.string() + "\""),
            std::string::npos)
            << run.standardError;
        EXPECT_EQ(run.standardOutput, "");
        EXPECT_EQ(pkgtest::snapshot(folder), before);
    }
}

} // namespace
} // namespace kalderis::testing
