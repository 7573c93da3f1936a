#include "desktop/accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

#include <mutex>

namespace kalderis {

namespace {

constexpr const char* alertProperty = "alert";

// A label on the surface: static text; a label of the step strip is selected when it names the
// current step. The mark is read when asked, since it is set after the label is shown.
class SurfaceLabelAccessible : public QAccessibleWidget {
  public:
    explicit SurfaceLabelAccessible(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText) {}

    QAccessible::Role role() const override {
        return widget()->property(alertProperty).toBool() ? QAccessible::AlertMessage
                                                          : QAccessible::StaticText;
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        QVariant current = widget()->property(currentStepProperty);
        state.selectable = current.isValid();
        state.selected = current.toBool();
        return state;
    }
};

// A segment of the tab selector: a page tab, selected when it shows the current tab.
class TabSegmentAccessible : public QAccessibleWidget {
  public:
    explicit TabSegmentAccessible(QAbstractButton* segment)
        : QAccessibleWidget(segment, QAccessible::PageTab) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return button()->text();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = button()->isChecked();
        return state;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction())
            button()->click();
    }

  private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// Asked with the most derived class name first, so these classes get their own descriptions
// before Qt's for labels and buttons.
QAccessibleInterface* screensFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(SurfaceLabel::staticMetaObject.className()))
        return new SurfaceLabelAccessible(static_cast<SurfaceLabel*>(object));
    if (className == QLatin1String(TabSegment::staticMetaObject.className()))
        return new TabSegmentAccessible(static_cast<TabSegment*>(object));
    return nullptr;
}

} // namespace

void installAccessibleInterfaces() {
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(screensFactory); });
}

void announce(QLabel* label) {
    label->setProperty(alertProperty, true);
    QAccessibleEvent event(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

} // namespace kalderis
