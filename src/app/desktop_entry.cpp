// The desktop library's one exported function: it starts Qt and runs the application with one
// AppDelegate until the application ends.
#include "app/app_delegate.h"
#include "app/arguments.h"
#include "app/startup.h"
#include "platform/posix_system.h"
#include "platform/qt/qt_desktop.h"
#include "screens/palette.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// A preview is also wanted on build servers without a display: there the window is drawn
// offscreen. A window of its own is still shown wherever a display can be reached.
void chooseWindowSystem(const std::vector<std::string>& arguments) {
    if (std::getenv("QT_QPA_PLATFORM") ||
        !kalderis::optionValue(arguments, kalderis::renderPreviewOption))
        return;
    const char* platforms = std::getenv("DISPLAY")           ? "xcb;offscreen"
                            : std::getenv("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen"
                                                             : "offscreen";
    setenv("QT_QPA_PLATFORM", platforms, 1);
}

// The application writes no log: Qt's own notes and warnings are dropped, its critical and fatal
// messages still reach standard error.
void dropQtNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
kalderis_run_desktop(int argc, char** argv, kalderis::StartupContext* context) {
    using namespace kalderis;
    chooseWindowSystem(context->arguments);
    qInstallMessageHandler(dropQtNotes);
    QApplication application(argc, argv);
    palette::applyLightAppearance(application);

    std::filesystem::path executable = runningExecutable();
    QtDesktopSettings settings;
    settings.applicationsFolder = context->system->applicationsFolder();
    settings.packageInstaller = executable.parent_path() / "kalderis-package-installer";
    QtDesktop desktop(settings);

    auto delegate = std::make_shared<AppDelegate>(context->identity, *context->system, desktop,
                                                  *context->preferences, context->arguments);
    QApplication::setQuitOnLastWindowClosed(
        delegate->applicationShouldTerminateAfterLastWindowClosed());
    QTimer::singleShot(0, &application, [&delegate] { delegate->applicationDidFinishLaunching(); });
    int status = QApplication::exec();
    if (delegate->timer)
        delegate->timer->invalidate();
    return status;
}
