// The main function of the desktop tests: one offscreen QApplication with the application's own
// appearance, for all tests.
#include "drawing/palette.h"
#include "support/qt_notes.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A private runtime folder keeps Qt from warning about a missing one.
    std::filesystem::path runtime =
        std::filesystem::temp_directory_path() / "kalderis-test-runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 0);
    qInstallMessageHandler(kalderis::test::dropQtNotes);
    QApplication application(argc, argv);
    kalderis::palette::applyLightAppearance(application);
    return RUN_ALL_TESTS();
}
