#include "core/arguments.h"
#include "desktop/app_delegate.h"
#include "desktop/focus_ring.h"
#include "desktop/surface.h"
#include "texts/texts.h"

#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalderis {

namespace {

// Qt maps a PNG quality of 80 to 89 to zlib's level 1.
constexpr int fastestPngQuality = 80;

// Writes `bytes` to the device or FIFO at `path`. A FIFO without a reader fails at once instead of
// waiting for one.
bool writeToSpecialFile(const std::string& path, const QByteArray& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const int flags = ::fcntl(fd, F_GETFL);
    bool written = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    qsizetype done = 0;
    while (written && done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count > 0)
            done += count;
        else
            written = false;
    }
    return ::close(fd) == 0 && written;
}

} // namespace

void AppDelegate::applicationDidFinishLaunching() {
    dispatch(runner_.launch(previewStep(arguments_)));
    buildWindow();
    auto previewPath = optionValue(arguments_, renderPreviewOption);
    // A preview is the window's content alone: the menu would only cost time and memory.
    if (!previewPath)
        buildMenu();
    render();

    QRect available = window_->screen()->availableGeometry();
    window_->adjustSize();
    window_->move(available.center() - window_->rect().center());
    bringWindowForward();

    if (!previewPath)
        return;
    if (!exportPreview(*previewPath)) {
        system_.writeErrorLine("cannot write the preview image to \"" + *previewPath + "\"");
        desktop_.terminate(1);
        return;
    }
    // The application ends here: the window's pending first paint would only cost time and
    // memory on the way out.
    window_->setUpdatesEnabled(false);
    desktop_.terminate(0);
}

void AppDelegate::bringWindowForward() {
    if (!window_)
        return;
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

void AppDelegate::buildWindow() {
    window_ = std::make_unique<QMainWindow>();
    const Identity& identity = state_.identity;
    window_->setWindowTitle(QString::fromStdString(
        texts::fill(identity.installerMode ? texts::installerTitle : texts::deviceTitle,
                    {{"product", identity.product}})));
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    surface_ = new Surface;
    window_->setCentralWidget(surface_);
    ring_ = new FocusRing(surface_);
    // The content keeps its size: the window can be neither enlarged nor shrunk.
    window_->layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void AppDelegate::buildMenu() {
    const Identity& identity = state_.identity;
    auto title = [&identity](std::string_view pattern) {
        return QString::fromStdString(texts::fill(pattern, {{"product", identity.product}}));
    };
    QMenu* menu = window_->menuBar()->addMenu(QString::fromStdString(identity.product));
    QObject::connect(menu->addAction(title(texts::menuAbout)), &QAction::triggered, menu,
                     [this] { about(); });
    if (!identity.installerMode) {
        QObject::connect(menu->addAction(title(texts::menuUninstall)), &QAction::triggered, menu,
                         [this] { uninstall(); });
    }
    menu->addSeparator();
    QAction* quit = menu->addAction(title(texts::menuQuit));
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(quit, &QAction::triggered, menu, [this] { close(); });
}

bool AppDelegate::exportPreview(const std::string& path) {
    QImage image = surface_->grab(surface_->rect()).toImage();
    if (image.isNull())
        return false;
    // The surface paints every pixel opaque, so the image drops its alpha channel losslessly (in
    // place, as the grab is gone); with that and zlib's fastest level the PNG is written in about
    // half the time, its pixels unchanged.
    image.convertTo(QImage::Format_RGB32);
    // Encoded in memory first: a write error then reaches only this function, and libpng prints
    // nothing of its own.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG", fastestPngQuality))
        return false;
    // A device or a FIFO (or a link to one) takes the image as it is: a file renamed over it would
    // replace the node itself, which root may do.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return writeToSpecialFile(path, png);
    // A regular file is written beside the target and renamed over it only once it is complete.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
        return false;
    return file.commit();
}

} // namespace kalderis
