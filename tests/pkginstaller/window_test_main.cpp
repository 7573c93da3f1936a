#include "support/qt_notes.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// The window tests share one QApplication. Windows are drawn off screen unless QT_QPA_PLATFORM
// says otherwise, also when ctest only reads the list of tests.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qInstallMessageHandler(kalderis::test::dropQtNotes);
    QApplication application(argc, argv);
    // A closed window must not end the event loops the next test waits in.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
