// The desktop library's one exported function: it starts Qt and runs the application with one
// AppDelegate until the application ends.
#include "app/startup.h"
#include "core/arguments.h"
#include "desktop/app_delegate.h"
#include "drawing/palette.h"
#include "drawing/printer_picture.h"
#include "platform/platform.h"

#include <QApplication>
#include <QTimer>

#include <memory>

namespace {

constexpr int cannotStartStatus = 2;

} // namespace

extern "C" __attribute__((visibility("default"))) int
kalderis_run_desktop(int argc, char** argv, kalderis::StartupContext* context) {
    using namespace kalderis;
    // A preview is also wanted on build servers without a display: there it draws offscreen.
    const bool preview = optionValue(context->arguments, renderPreviewOption).has_value();
    if (!platform::prepareDesktopStart(
            context->arguments,
            {"kalderis", "--self-check and --render-preview PATH work without one",
             cannotStartStatus},
            preview ? platform::WithoutDisplay::drawOffscreen : platform::WithoutDisplay::end))
        return cannotStartStatus;
    // Named before the first window: the X11 window class and the desktop entry that a task bar
    // matches come from the bundle identifier, one of its own for each personality and model.
    const Identity& identity = context->identity;
    const QString identifier =
        QString::fromStdString(bundleIdentifier(identity, identity.installerMode));
    QApplication::setApplicationName(identifier);
    QApplication::setApplicationDisplayName(QString::fromStdString(identity.product));
    QApplication::setDesktopFileName(identifier);
    QApplication application(argc, argv);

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
