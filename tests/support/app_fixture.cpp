/*
 * Runs an AppDelegate inside a test and finds the widgets it shows. The constructor only prepares
 * the delegate; launch() or launchOn() then brings up the screen. The lookups read the delegate's
 * surface anew on each call, so they follow the current screen and belong after a launch and
 * before destroyDelegate().
 */
#include "support/app_fixture.h"

#include "core/identity.h"
#include "desktop/accessibility.h"
#include "desktop/kit_widgets.h"
#include "desktop/surface.h"

#include <QMainWindow>

namespace kalderis::test {
namespace fs = std::filesystem;

AppFixture::AppFixture(bool installer, std::vector<std::string> arguments, const std::string& model,
                       const DesktopMaker& makeDesktop)
    : AppFolders(installer, model) {
    Identity identity = readIdentity(system->mainBundle(), platform::unicodeLowerCased);
    // The executable's path goes in front, where a program's argument list has it, and the test's
    // own arguments follow.
    arguments.insert(arguments.begin(), executable.string());
    if (makeDesktop)
        realDesktop = makeDesktop(applications);
    // The fake desktop is used when no maker was given, and also when the maker answers null.
    delegate_ = std::make_shared<AppDelegate>(
        identity, *system, realDesktop ? *realDesktop : static_cast<Desktop&>(desktop),
        *preferences, arguments);
}

AppDelegate& AppFixture::launch() {
    delegate_->applicationDidFinishLaunching();
    return *delegate_;
}

AppDelegate& AppFixture::launchOn(std::int64_t state) {
    AppDelegate& delegate = launch();
    // Changes a copy of the state after launch, so whatever launch restored, such as the
    // connection, is kept and only the page or tab differs.
    AppState shown = delegate.state();
    if (delegate.identity().installerMode)
        shown.page = stepFrom(state).value();
    else
        shown.tab = tabFrom(state).value();
    delegate.show(shown);
    return delegate;
}

// Replaces a radio group by its direct children, so the lookups below can match single radio
// buttons.
QList<QWidget*> AppFixture::elements() const {
    QList<QWidget*> elements;
    for (QWidget* element : delegate_->surface()->elements()) {
        if (qobject_cast<RadioGroup*>(element))
            elements << element->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        else
            elements << element;
    }
    return elements;
}

// Collects labels and buttons, radio buttons included; widgets of other kinds add nothing, so
// positions here can differ from those in elements().
QStringList AppFixture::texts() const {
    QStringList texts;
    for (QWidget* element : elements()) {
        if (auto* label = qobject_cast<QLabel*>(element))
            texts << label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(element))
            texts << button->text();
    }
    return texts;
}

// Needs the exact title and a push button; a radio button with the same text is passed over.
QPushButton* AppFixture::buttonTitled(const QString& title) const {
    for (QWidget* element : elements()) {
        auto* button = qobject_cast<QPushButton*>(element);
        if (button && button->text() == title)
            return button;
    }
    return nullptr;
}

QRadioButton* AppFixture::radioTitled(const QString& title) const {
    for (QWidget* element : elements()) {
        auto* radio = qobject_cast<QRadioButton*>(element);
        if (radio && radio->text() == title)
            return radio;
    }
    return nullptr;
}

QLabel* AppFixture::labelWithText(const QString& text) const {
    for (QWidget* element : elements()) {
        auto* label = qobject_cast<QLabel*>(element);
        if (label && label->text() == text)
            return label;
    }
    return nullptr;
}

// Goes through the surface's own list instead of elements(), which would have replaced a radio
// group by its buttons. The key is the widget's object name.
QWidget* AppFixture::elementKeyed(const QString& key) const {
    for (QWidget* element : delegate_->surface()->elements()) {
        if (element->objectName() == key)
            return element;
    }
    return nullptr;
}

// The image is sized in device pixels: a widget of 100 by 50 at scale 2 gives 200 by 100. Setting
// the ratio before rendering makes the drawing fill it, and the white fill is needed because a new
// QImage starts with undefined pixels.
QImage picture(QWidget* widget, qreal scale) {
    QImage image(widget->size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    widget->render(&image);
    return image;
}

} // namespace kalderis::test
