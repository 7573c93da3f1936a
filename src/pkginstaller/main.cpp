#include "pkginstaller/installer_window.h"
#include "pkginstaller/package.h"
#include "pkginstaller/release_key.h"
#include "pkginstaller/signature.h"
#include "platform/linux/menu_entry.h"
#include "platform/qt/light_appearance.h"
#include "platform/qt/single_instance.h"
#include "texts/texts.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QScreen>

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 2;

constexpr const char* kUsage =
    "usage: kalderis-package-installer [--target FOLDER] [--confirm] PACKAGE\n"
    "  --target FOLDER  install into FOLDER (default /Applications)\n"
    "  --confirm        install at once, without a window (needs no display)\n"
    "exit status: 0 installed, 1 cancelled, 2 failed or bad usage\n";

struct Options {
    std::filesystem::path package;
    std::filesystem::path target = "/Applications";
    bool confirm = false;
    bool help = false;
};

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--confirm") {
            options.confirm = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--target" && i + 1 < argc && *argv[i + 1] != '\0') {
            options.target = argv[++i];
        } else if (!argument.empty() && !argument.starts_with('-') && options.package.empty()) {
            options.package = argument;
        } else {
            return std::nullopt;
        }
    }
    if (options.package.empty() && !options.help) {
        return std::nullopt;
    }
    return options;
}

void printError(const kalderis::PackageError& error) {
    std::cerr << "kalderis-package-installer: " << error.message << " (" << error.detail << ")\n";
}

// Set while QApplication connects to the window system, where Qt's only failure is fatal.
bool startingUp = false;
QtMessageHandler qtHandler = nullptr;

// A display that cannot be reached is said in one line of the program's own, instead of Qt's notes
// and abort; every message after the start goes where Qt sends it.
void reportUnreachableDisplay(QtMsgType type, const QMessageLogContext& context,
                              const QString& text) {
    if (type == QtFatalMsg && startingUp) {
        std::cerr << "kalderis-package-installer: no display can be reached; use --confirm to "
                     "install without a window\n";
        std::_Exit(kExitFailed);
    }
    if (!startingUp) {
        qtHandler(type, context, text);
    }
}

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

// A device settings tool installed system-wide appears in the desktop's application menu, as a
// bundle in /Applications appears in Launchpad. The installation stands even when the menu entry
// cannot be written; that is said in one line.
void addToMenu(const kalderis::InstallResult& result) {
    std::error_code error;
    if (!result.success || geteuid() != 0 ||
        std::filesystem::canonical(result.installedPath.parent_path(), error) != "/Applications") {
        return;
    }
    if (auto entry = kalderis::menuEntryOf(result.installedPath)) {
        entry->comment = kalderis::texts::menuEntryComment;
        if (const auto why = kalderis::addToMenu(*entry, kalderis::systemDataFolder)) {
            std::cerr << "kalderis-package-installer: " << kalderis::texts::menuEntryFailed << " ("
                      << *why << ")\n";
        }
    }
}

// An unattended installation shows no window, so it needs no display at all.
int installWithoutWindow(const Options& options) {
    // File names in the package are converted by the locale, as QApplication would set it up.
    std::setlocale(LC_ALL, "");
    kalderis::PackageError error;
    const std::optional<kalderis::PackageInfo> info =
        kalderis::readSignature(options.package, kalderis::kReleaseKey, &error);
    if (!info) {
        printError(error);
        return kExitFailed;
    }
    const kalderis::InstallResult result =
        kalderis::installPackage(options.package, options.target, *info);
    if (!result.success) {
        printError(result.error);
        return kExitFailed;
    }
    addToMenu(result);
    return kExitSuccess;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return kExitFailed;
    }
    if (options->help) {
        std::cout << kUsage;
        return kExitSuccess;
    }
    if (options->confirm) {
        return installWithoutWindow(*options);
    }
    if (!hasDisplay()) {
        std::cerr << "kalderis-package-installer: no display to show the window on; "
                     "use --confirm to install without it\n";
        return kExitFailed;
    }

    qtHandler = qInstallMessageHandler(reportUnreachableDisplay);
    startingUp = true;
    QApplication application(argc, argv);
    startingUp = false;
    // One window for one package: opening it again brings that window forward.
    std::error_code unresolved;
    const std::string packagePath =
        std::filesystem::weakly_canonical(options->package, unresolved).string();
    const kalderis::SingleInstance single(
        QStringLiteral("kalderis-package-installer-") +
        QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(packagePath),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(32)));
    if (single.anotherCopyRuns()) {
        return kExitSuccess;
    }
    kalderis::applyLightAppearance(application);
    kalderis::InstallerWindow window(options->package, options->target, kalderis::kReleaseKey);
    // Where the user may not write, polkit asks for an administrator's consent, as the system
    // installer asks for an administrator's password on macOS.
    window.setElevation({{"pkexec"}, std::filesystem::read_symlink("/proc/self/exe", unresolved)});
    QObject::connect(&window, &kalderis::InstallerWindow::finished, &window,
                     [](const kalderis::InstallResult& result) {
                         if (!result.success && !result.cancelled) {
                             printError(result.error);
                         }
                         addToMenu(result);
                     });
    QObject::connect(&single, &kalderis::SingleInstance::broughtForward, &window, [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    window.adjustSize();
    window.move(window.screen()->availableGeometry().center() - window.rect().center());
    window.show();
    application.exec();
    return window.exitCode();
}
