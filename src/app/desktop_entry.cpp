// The desktop library's one exported function: it starts Qt and runs the application with one
// AppDelegate until the application ends.
#include "app/startup.h"
#include "core/arguments.h"
#include "desktop/app_delegate.h"
#include "desktop/palette.h"
#include "desktop/printer_picture.h"
#include "platform/platform.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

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

// Set while QApplication connects to the window system, where Qt's only failure is fatal.
bool startingUp = false;
constexpr int cannotStartStatus = 2;

// The application writes no log: Qt's own notes and warnings are dropped, its critical and fatal
// messages still reach standard error. A window system that cannot be reached at start is said in
// one line of the program's own, instead of Qt's abort.
void dropQtNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && startingUp) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr,
                     "kalderis: no display can be reached (DISPLAY=%s); --self-check and "
                     "--render-preview PATH work without one\n",
                     display != nullptr ? display : "");
        std::_Exit(cannotStartStatus);
    }
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
kalderis_run_desktop(int argc, char** argv, kalderis::StartupContext* context) {
    using namespace kalderis;
    chooseWindowSystem(context->arguments);
    qInstallMessageHandler(dropQtNotes);
    // Named before the first window: the X11 window class and the desktop entry that a task bar
    // matches come from the bundle identifier, one of its own for each personality and model.
    const Identity& identity = context->identity;
    const QString identifier =
        QString::fromStdString(bundleIdentifier(identity.model, identity.installerMode));
    QApplication::setApplicationName(identifier);
    QApplication::setApplicationDisplayName(QString::fromStdString(identity.product));
    QApplication::setDesktopFileName(identifier);
    startingUp = true;
    QApplication application(argc, argv);
    startingUp = false;

    // A window for people is opened once per copy and user; a preview for a build pipeline always
    // runs.
    std::unique_ptr<SingleInstance> single;
    if (!optionValue(context->arguments, renderPreviewOption)) {
        single = platform::makeSingleInstance(identifier.toStdString(),
                                              context->system->mainBundleURL());
        if (single->anotherCopyRuns())
            return 0;
    }
    palette::applyLightAppearance(application);
    // A preview shows no frame, so it draws no icon either.
    if (single)
        QApplication::setWindowIcon(printerIcon(palette::red()));

    std::unique_ptr<Desktop> desktop = platform::makeDesktop(*context->system);
    auto delegate = std::make_unique<AppDelegate>(context->identity, *context->system, *desktop,
                                                  *context->preferences, context->arguments);
    QApplication::setQuitOnLastWindowClosed(
        delegate->applicationShouldTerminateAfterLastWindowClosed());
    if (single)
        single->onBroughtForward([&delegate](const std::string& activationToken) {
            delegate->bringWindowForward(activationToken);
        });
    QTimer::singleShot(0, &application, [&delegate] { delegate->applicationDidFinishLaunching(); });
    return QApplication::exec();
}
