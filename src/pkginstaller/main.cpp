#include "handles/folders.h"
#include "pkginstaller/cancel_request.h"
#include "pkginstaller/installer_window.h"
#include "pkginstaller/package.h"
#include "pkginstaller/polkit_policy.h"
#include "pkginstaller/release_key.h"
#include "pkginstaller/signature.h"
#include "pkginstaller/status_line.h"
#include "platform/bundle.h"
#include "platform/platform.h"
#include "texts/texts.h"

#include <QApplication>
#include <QScreen>
#include <QWindow>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kExitSuccess = 0;
constexpr int kExitCancelled = 1;
constexpr int kExitFailed = 2;

// Where an administrator installs, and the only folder an elevated run accepts.
const fs::path kApplicationsFolder = KALDERIS_APPLICATIONS_FOLDER;
// Where a system-wide installation of this project puts the package installer, for which its
// polkit action words the consent dialog.
const fs::path kSystemInstaller = KALDERIS_SYSTEM_PACKAGE_INSTALLER;

constexpr const char* kUsage =
    "usage: kalderis-package-installer [--target FOLDER] [--confirm] [--allow-downgrade]\n"
    "                                  [--status-line] [--cancel-on-eof]\n"
    "                                  [--transient-for WINDOW] PACKAGE\n"
    "       kalderis-package-installer --help | --version\n"
    "  --target FOLDER    install into FOLDER (default " KALDERIS_APPLICATIONS_FOLDER ")\n"
    "  --confirm          install at once, without a window (needs no display)\n"
    "  --allow-downgrade  install even a release older than the installed copy\n"
    "  --status-line      with --confirm: print the outcome as one machine-readable line\n"
    "  --cancel-on-eof    with --confirm: cancel the installation when standard input ends\n"
    "  --transient-for WINDOW\n"
    "                     on X11: keep the window above the X window WINDOW (a decimal\n"
    "                     number), as a dialog of the program that opened the package\n"
    "  --version          print the program's name and version\n"
    "With --confirm, SIGTERM or SIGINT cancels the installation.\n"
    "exit status: 0 installed, 1 cancelled, 2 failed or bad usage\n"
    "Run as root, it makes " KALDERIS_APPLICATIONS_FOLDER " when it is missing, and no other "
    "folder.\n"
    "Run through pkexec, it installs only into " KALDERIS_APPLICATIONS_FOLDER ".\n";

struct Options {
    fs::path package;
    fs::path target = kApplicationsFolder;
    bool confirm = false;
    bool allowDowngrade = false;
    bool statusLine = false;
    bool cancelOnEof = false;
    // The X window of the program that opened the package; 0 for none.
    unsigned long transientFor = 0;
    bool help = false;
    bool version = false;
};

// An X window id in decimal, as the wizard and xdotool give it; 0 is no window.
std::optional<unsigned long> windowIdOf(std::string_view text) {
    unsigned long id = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (text.empty() || status != std::errc() || end != text.data() + text.size() || id == 0) {
        return std::nullopt;
    }
    return id;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--confirm") {
            options.confirm = true;
        } else if (argument == "--allow-downgrade") {
            options.allowDowngrade = true;
        } else if (argument == "--status-line") {
            options.statusLine = true;
        } else if (argument == "--cancel-on-eof") {
            options.cancelOnEof = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--transient-for" && i + 1 < argc && windowIdOf(argv[i + 1])) {
            options.transientFor = *windowIdOf(argv[++i]);
        } else if (argument == "--target" && i + 1 < argc && *argv[i + 1] != '\0') {
            options.target = argv[++i];
        } else if (!argument.empty() && !argument.starts_with('-') && options.package.empty()) {
            options.package = argument;
        } else {
            return std::nullopt;
        }
    }
    if ((options.package.empty() && !options.help && !options.version) ||
        ((options.statusLine || options.cancelOnEof) && !options.confirm)) {
        return std::nullopt;
    }
    return options;
}

// The language of every sentence, read once, as the desktop program reads it.
kalderis::texts::Language language() {
    static const kalderis::texts::Language chosen = kalderis::platform::preferredLanguage();
    return chosen;
}

// The sentence from the catalogue, and below it the technical cause in a system library's own
// words, for the engineer.
void printError(std::string_view sentence, std::string_view detail) {
    std::cerr << "kalderis-package-installer: " << sentence << '\n';
    if (!detail.empty()) {
        std::cerr << "  " << detail << '\n';
    }
}

void printError(const kalderis::PackageError& error) {
    printError(error.message(language()), error.detail);
}

// Whether the installation put the copy into the applications folder for everyone, as root.
bool installedForEveryone(const kalderis::InstallResult& result) {
    return result.success && geteuid() == 0 &&
           kalderis::handles::sameTrustedFolder(result.installedPath.parent_path().string(),
                                                kApplicationsFolder.string());
}

// A device settings tool installed system-wide appears in the desktop's application menu, as a
// bundle in /Applications appears in Launchpad. The installation stands even when the menu entry
// cannot be written; that is said in one line.
void addToMenu(const kalderis::InstallResult& result) {
    if (!installedForEveryone(result)) {
        return;
    }
    using kalderis::texts::Language;
    using kalderis::texts::TextId;
    if (const auto why = kalderis::platform::addToApplicationMenu(
            result.installedPath,
            {std::string(kalderis::texts::text(TextId::menuEntryComment, Language::chinese)),
             {{"en", std::string(
                         kalderis::texts::text(TextId::menuEntryComment, Language::english))}}})) {
        printError(kalderis::texts::text(TextId::menuEntryFailed, language()), *why);
    }
}

// The polkit action of the copy's remover, so that the consent dialog says what a user's
// "卸载…" moves to their Trash. Written atomically into polkit's folder, through descriptors.
void addRemovalAction(const kalderis::InstallResult& result) {
    if (!installedForEveryone(result)) {
        return;
    }
    const std::optional<kalderis::Bundle> bundle = kalderis::Bundle::open(result.installedPath);
    const std::optional<std::string> identifier = bundle ? bundle->identifier() : std::nullopt;
    const std::optional<kalderis::PolkitAction> action =
        identifier ? kalderis::removalAction(result.installedPath, *identifier) : std::nullopt;
    if (!action) {
        return;
    }
    kalderis::handles::Refusal refusal;
    const auto folder =
        kalderis::handles::openTrustedFolder(kalderis::polkitActionsFolder, &refusal);
    const int error =
        folder ? kalderis::replaceFileIn(folder->get(), kalderis::policyFileName(*action),
                                         kalderis::polkitPolicyText(*action), 0644)
               : (refusal.error != 0 ? refusal.error : EPERM);
    if (error != 0) {
        printError(kalderis::texts::text(kalderis::texts::TextId::removalActionFailed, language()),
                   kalderis::polkitActionsFolder.string() + ": " + std::strerror(error));
    }
}

// What an earlier, killed installation left and this one could not remove is said, whatever
// became of this one.
void reportLeftovers(const kalderis::InstallResult& result) {
    for (const std::string& leftover : result.leftovers) {
        printError(kalderis::texts::text(kalderis::texts::TextId::leftoverKept, language()),
                   leftover);
    }
}

void publish(const kalderis::InstallResult& result) {
    addToMenu(result);
    addRemovalAction(result);
}

// Run by pkexec for a user, the program installs exactly one thing: a signed package into the
// applications folder, which must pass the same checks as any other target of root's. The folder
// may be missing yet: the installation makes it.
bool elevatedForAUser() {
    return std::getenv("PKEXEC_UID") != nullptr && geteuid() == 0;
}

std::optional<kalderis::PackageError> refusedWhenElevated(const Options& options) {
    if (!elevatedForAUser()) {
        return std::nullopt;
    }
    if (kalderis::handles::sameTrustedFolder(options.target.string(),
                                             kApplicationsFolder.string()) ||
        kalderis::namesApplicationsFolder(options.target, kApplicationsFolder)) {
        return std::nullopt;
    }
    return kalderis::PackageError{kalderis::Problem::TargetNotAllowed,
                                  {options.target.string(), kApplicationsFolder.string()},
                                  "run through pkexec, only " + kApplicationsFolder.string() +
                                      " is a target"};
}

// The user who asked pkexec for this run.
std::optional<uid_t> caller() {
    const char* text = std::getenv("PKEXEC_UID");
    uid_t user = 0;
    if (text == nullptr) {
        return std::nullopt;
    }
    const std::string_view digits(text);
    const auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), user);
    if (problem != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return user;
}

// A package and its signature as the user who asked pkexec may read them: opened with that user's
// file-system identity and following no link, so that root installs nothing that its user could
// not have read, and tells them nothing about a file they could not. The installation reads them
// through these descriptors.
class CallersFiles {
  public:
    static std::optional<CallersFiles> open(const fs::path& package,
                                            kalderis::PackageError* error) {
        const auto refuse = [&](const fs::path& file, int why) {
            *error = {kalderis::Problem::CannotOpenPackage,
                      {package.string()},
                      file.string() + ": " + std::strerror(why) + " (as the user who asked)"};
            return std::nullopt;
        };
        const std::optional<uid_t> user = caller();
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (!user || getpwuid_r(*user, &entry, buffer.data(), buffer.size(), &found) != 0 ||
            found == nullptr) {
            return refuse(package, ESRCH);
        }
        int count = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
            return refuse(package, E2BIG);
        }
        groups.resize(static_cast<std::size_t>(count));
        std::vector<gid_t> own(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
        if (getgroups(static_cast<int>(own.size()), own.data()) < 0 ||
            setgroups(groups.size(), groups.data()) != 0) {
            return refuse(package, errno);
        }
        setfsgid(found->pw_gid);
        setfsuid(*user);
        CallersFiles files;
        int why = 0;
        if (static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != *user) {
            why = EPERM;
        } else {
            files.package_ = openRegular(package, &why);
            if (files.package_) {
                files.signature_ = openRegular(kalderis::signatureFileOf(package), &why);
            }
        }
        setfsuid(0);
        setfsgid(0);
        if (setgroups(own.size(), own.data()) != 0 || why != 0) {
            return refuse(files.package_ ? kalderis::signatureFileOf(package) : package,
                          why != 0 ? why : errno);
        }
        return files;
    }

    fs::path package() const { return descriptorPath(package_); }
    fs::path signature() const { return descriptorPath(signature_); }

  private:
    static kalderis::handles::Fd openRegular(const fs::path& file, int* why) {
        kalderis::handles::Fd opened(
            ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat status {};
        if (!opened || fstat(opened.get(), &status) != 0) {
            *why = errno;
            return {};
        }
        if (!S_ISREG(status.st_mode)) {
            *why = EINVAL;
            return {};
        }
        return opened;
    }
    static fs::path descriptorPath(const kalderis::handles::Fd& fd) {
        return "/proc/self/fd/" + std::to_string(fd.get());
    }

    kalderis::handles::Fd package_;
    kalderis::handles::Fd signature_;
};

// What names a caller's file through its descriptor says it by the name the caller gave.
void nameAsGiven(kalderis::PackageError* error, const fs::path& opened, const fs::path& given) {
    const auto rename = [&](std::string& text) {
        for (std::size_t at = text.find(opened.string()); at != std::string::npos;
             at = text.find(opened.string(), at + given.string().size())) {
            text.replace(at, opened.string().size(), given.string());
        }
    };
    for (std::string& value : error->values) {
        rename(value);
    }
    rename(error->detail);
}

// An unattended installation shows no window, so it needs no display at all.
int installWithoutWindow(const Options& options) {
    // File names in the package are converted by the locale, as QApplication would set it up.
    std::setlocale(LC_ALL, "");
    const kalderis::CancelRequest cancel(options.cancelOnEof);
    kalderis::InstallResult result;
    std::optional<kalderis::PackageError> refusal = refusedWhenElevated(options);
    std::optional<CallersFiles> callers;
    fs::path package = options.package;
    fs::path signature = kalderis::signatureFileOf(options.package);
    if (!refusal && elevatedForAUser()) {
        kalderis::PackageError unreadable;
        if ((callers = CallersFiles::open(options.package, &unreadable))) {
            package = callers->package();
            signature = callers->signature();
        } else {
            refusal = unreadable;
        }
    }
    std::optional<kalderis::PackageInfo> info;
    if (refusal) {
        result.error = *refusal;
    } else if ((info =
                    kalderis::readSignatureFile(signature, kalderis::kReleaseKey, &result.error))) {
        kalderis::InstallControl control;
        control.cancel = cancel.flag();
        // The consent a user got covers installing this release, never replacing a newer one:
        // only an administrator of their own accord installs an older release.
        control.allowDowngrade = options.allowDowngrade && !elevatedForAUser();
        control.applicationsFolder = kApplicationsFolder;
        result = kalderis::installPackage(package, options.target, *info, control);
    }
    if (callers) {
        nameAsGiven(&result.error, package, options.package);
        nameAsGiven(&result.error, signature, kalderis::signatureFileOf(options.package));
    }
    // The work is finished before it is reported, and a reader that went away (a window that
    // was closed) costs only the report, never the menu entry of an installed copy.
    std::signal(SIGPIPE, SIG_IGN);
    reportLeftovers(result);
    if (result.success) {
        publish(result);
    }
    if (options.statusLine) {
        std::cout << kalderis::statusLineOf(result.error) << std::flush;
    }
    if (!result.success) {
        printError(result.error);
        return result.cancelled ? kExitCancelled : kExitFailed;
    }
    return kExitSuccess;
}

// The package installer that pkexec runs: the system-wide one, which polkit's own action
// describes, when this project is installed; otherwise this very program.
fs::path elevatedInstaller() {
    struct stat status {};
    if (lstat(kSystemInstaller.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_uid == 0) {
        return kSystemInstaller;
    }
    std::error_code unresolved;
    return fs::read_symlink("/proc/self/exe", unresolved);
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
    if (options->version) {
        std::cout << "kalderis-package-installer " << kalderis::texts::version << '\n';
        return kExitSuccess;
    }
    if (options->confirm) {
        return installWithoutWindow(*options);
    }
    if (!kalderis::platform::prepareDesktopStart(std::vector<std::string>(argv, argv + argc),
                                                 {"kalderis-package-installer",
                                                  "use --confirm to install without a window",
                                                  kExitFailed},
                                                 kalderis::platform::WithoutDisplay::end)) {
        return kExitFailed;
    }
    QApplication application(argc, argv);
    // One window for one package: opening it again brings that window forward.
    const std::unique_ptr<kalderis::SingleInstance> single =
        kalderis::platform::makeSingleInstance("kalderis-package-installer", options->package);
    if (single->anotherCopyRuns()) {
        return kExitSuccess;
    }
    kalderis::platform::applyLightAppearance(application);
    kalderis::InstallerWindow window(options->package, options->target, kalderis::kReleaseKey,
                                     language());
    window.setAllowDowngrade(options->allowDowngrade);
    window.setApplicationsFolder(kApplicationsFolder);
    // Where the user may not write, polkit asks for an administrator's consent, as the system
    // installer asks for an administrator's password on macOS.
    window.setElevation({{"pkexec"}, elevatedInstaller()});
    QObject::connect(&window, &kalderis::InstallerWindow::finished, &window,
                     [](const kalderis::InstallResult& result) {
                         reportLeftovers(result);
                         publish(result);
                     });
    single->onBroughtForward([&window](const std::string& activationToken) {
        kalderis::platform::bringForward(window, activationToken);
    });
    // On X11 the window manager keeps the dialog above the window of the program that opened the
    // package. Wayland gives a program no handle on another's window; there, as under any tiling
    // window manager, the dialog's fixed size has it float.
    std::unique_ptr<QWindow> opener;
    if (options->transientFor != 0 && QGuiApplication::platformName() == QLatin1String("xcb")) {
        opener.reset(QWindow::fromWinId(static_cast<WId>(options->transientFor)));
        window.winId();
        window.windowHandle()->setTransientParent(opener.get());
        // A window with a transient parent is not a primary window, whose closing ends Qt's loop.
        QObject::connect(window.windowHandle(), &QWindow::visibleChanged, &application,
                         [](bool visible) {
                             if (!visible) {
                                 QCoreApplication::exit(0);
                             }
                         });
    }
    window.adjustSize();
    window.move(window.screen()->availableGeometry().center() - window.rect().center());
    window.show();
    application.exec();
    // Quitting halfway stops the installation, waiting a few seconds for it. Work that is still
    // running then (an installation stuck in the kernel, or one running as administrator that
    // does not answer) is left behind: the program ends without it, and the next installation
    // sweeps what it left in the target.
    if (!window.stopWork()) {
        std::_Exit(window.exitCode());
    }
    return window.exitCode();
}
