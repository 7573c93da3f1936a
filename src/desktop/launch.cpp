#include "core/arguments.h"
#include "desktop/app_delegate.h"
#include "desktop/preview_png.h"
#include "desktop/surface.h"
#include "drawing/announcement.h"
#include "drawing/focus_ring.h"
#include "platform/platform.h"
#include "texts/texts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace kalderis {

namespace {

// Rows of the window drawn and encoded at a time, before the display scale.
constexpr int previewBandRows = 64;

// Qt adds the application's display name to a window title that does not end with it, at the
// moment the native window takes its title: as it is made and first shown. The window's title is
// exactly its own, so the display name is set aside meanwhile; alerts, titled with the display
// name itself, keep it.
class TitleAsGiven {
  public:
    TitleAsGiven() : name_(QGuiApplication::applicationDisplayName()) {
        if (set())
            QGuiApplication::setApplicationDisplayName(QString());
    }
    ~TitleAsGiven() {
        if (set())
            QGuiApplication::setApplicationDisplayName(name_);
    }
    TitleAsGiven(const TitleAsGiven&) = delete;
    TitleAsGiven& operator=(const TitleAsGiven&) = delete;

  private:
    // Without a display name of its own the application shows its name, and adds nothing.
    bool set() const { return name_ != QCoreApplication::applicationName(); }

    QString name_;
};

} // namespace

void AppDelegate::applicationDidFinishLaunching() {
    dispatch(action::Launch{previewStep(arguments_)});
    buildWindow();
    auto previewPath = optionValue(arguments_, renderPreviewOption);
    // A preview is the window's content alone: the menu would only cost time and memory.
    if (!previewPath)
        buildMenu();
    render();

    QRect available = window_->screen()->availableGeometry();
    window_->adjustSize();
    window_->move(available.center() - window_->rect().center());
    {
        const TitleAsGiven title;
        bringWindowForward({});
    }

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

void AppDelegate::bringWindowForward(const std::string& activationToken) {
    if (!window_)
        return;
    platform::bringForward(*window_, activationToken);
}

void AppDelegate::buildWindow() {
    window_ = std::make_unique<QMainWindow>();
    const Identity& identity = state_.identity;
    window_->setWindowTitle(QString::fromStdString(texts::worded(
        identity.installerMode ? texts::TextId::installerTitle : texts::TextId::deviceTitle,
        identity.language, {{"product", identity.product}})));
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    surface_ = new Surface;
    window_->setCentralWidget(surface_);
    ring_ = new FocusRing(surface_);
    announcement_ = new ScreenAnnouncement(window_.get());
    // The content keeps its size: the window can be neither enlarged nor shrunk.
    window_->layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void AppDelegate::buildMenu() {
    const Identity& identity = state_.identity;
    auto title = [&identity](texts::TextId id) {
        return QString::fromStdString(
            texts::worded(id, identity.language, {{"product", identity.product}}));
    };
    QMenu* menu = window_->menuBar()->addMenu(QString::fromStdString(identity.product));
    QObject::connect(menu->addAction(title(texts::TextId::menuAbout)), &QAction::triggered, menu,
                     [this] { about(); });
    if (!identity.installerMode) {
        QObject::connect(menu->addAction(title(texts::TextId::menuUninstall)), &QAction::triggered,
                         menu, [this] { uninstall(); });
    }
    menu->addSeparator();
    QAction* quit = menu->addAction(title(texts::TextId::menuQuit));
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(quit, &QAction::triggered, menu, [this] { close(); });
}

bool AppDelegate::exportPreview(const std::string& path) {
    // The surface is drawn band by band, without an alpha channel (it paints every pixel opaque),
    // and each band is encoded and its memory given back before the next is drawn: the picture is
    // never whole in memory. A row that two bands share is encoded once both have drawn it.
    const qreal ratio = surface_->devicePixelRatio();
    const QSize size = surface_->size();
    BandedImage picture((QSizeF(size) * ratio).toSize());
    QImage& image = picture.image();
    if (image.isNull())
        return false;
    image.setDevicePixelRatio(ratio);
    PngEncoder encoder(image.size(), {image.dotsPerMeterX(), image.dotsPerMeterY()});
    for (int top = 0; top < size.height(); top += previewBandRows) {
        surface_->render(&image, {0, top}, QRegion(0, top, size.width(), previewBandRows),
                         QWidget::DrawWindowBackground | QWidget::DrawChildren |
                             QWidget::IgnoreMask);
        const int drawn =
            std::min(image.height(), int(std::floor((top + previewBandRows) * ratio)));
        if (!encoder.add(image, drawn))
            return false;
        picture.release(drawn);
    }
    const std::optional<QByteArray> png = encoder.finish();
    if (!png)
        return false;
    return system_.writeFile(path, std::string_view(png->constData(), std::size_t(png->size())));
}

} // namespace kalderis
