#include "desktop/accessibility.h"

#include "desktop/printer_picture.h"
#include "desktop/segmented_control.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <mutex>

namespace kalderis {

namespace {

constexpr QChar breakOpportunity(0x200B);

// `text` with a zero-width break opportunity between the characters of every word wider than
// `width`; a text whose words all fit comes back as it is.
QString breakableText(const QString& text, const QFontMetrics& metrics, int width) {
    QString result;
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    for (qsizetype end = lines.toNextBoundary(); end != -1; end = lines.toNextBoundary()) {
        const QString segment = text.mid(start, end - start);
        start = end;
        if (metrics.horizontalAdvance(segment.trimmed()) <= width) {
            result += segment;
            continue;
        }
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, segment);
        qsizetype from = 0;
        for (qsizetype to = characters.toNextBoundary(); to != -1;
             to = characters.toNextBoundary()) {
            if (from > 0)
                result += breakOpportunity;
            result += segment.mid(from, to - from);
            from = to;
        }
    }
    return result;
}

// Moves a choice with the arrow keys; false for any other key.
bool chooseByArrow(QKeyEvent* event, int index, int count, const Choose& choose) {
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        step = -1;
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        step = 1;
        break;
    default:
        return false;
    }
    const int chosen = std::clamp(index + step, 0, count - 1);
    if (chosen != index)
        choose(chosen);
    return true;
}

// A label on the surface: a heading, a notification, a label of the step strip (selected when it
// names the current step) or static text. The step mark is read when asked.
class SurfaceLabelAccessible : public QAccessibleWidget {
  public:
    explicit SurfaceLabelAccessible(SurfaceLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText) {}

    QAccessible::Role role() const override {
        switch (label()->role()) {
        case Role::heading:
            return QAccessible::Heading;
        case Role::notification:
            return QAccessible::Notification;
        default:
            return QAccessible::StaticText;
        }
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return label()->fullText();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        QVariant current = widget()->property(currentStepProperty);
        state.selectable = current.isValid();
        state.selected = current.toBool();
        return state;
    }

  private:
    SurfaceLabel* label() const { return static_cast<SurfaceLabel*>(widget()); }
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

// The application is named for what the user knows it as, the product, not for its identifier.
class ProductApplicationAccessible : public QAccessibleApplication {
  public:
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return QGuiApplication::applicationDisplayName();
        return QAccessibleApplication::text(kind);
    }
};

// Asked with the most derived class name first, so these classes get their own descriptions
// before Qt's for labels, buttons and plain widgets.
QAccessibleInterface* screensFactory(const QString& className, QObject* object) {
    auto isClass = [&className](const QMetaObject& meta) {
        return className == QLatin1String(meta.className());
    };
    if (isClass(SurfaceLabel::staticMetaObject))
        return new SurfaceLabelAccessible(static_cast<SurfaceLabel*>(object));
    if (isClass(TabSegment::staticMetaObject))
        return new TabSegmentAccessible(static_cast<TabSegment*>(object));
    if (isClass(SegmentedControl::staticMetaObject))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::PageTabList);
    if (isClass(RadioGroup::staticMetaObject))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    if (isClass(PrinterPicture::staticMetaObject))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    if (object == qApp && className == QLatin1String("QApplication"))
        return new ProductApplicationAccessible;
    return nullptr;
}

// Qt's window of a widget, told by the window system that the focus went elsewhere, tells
// assistive technology of the frame's activation while the application still counts the frame
// active, and does nothing else with that event; the deactivation comes after it. A reader would
// hear the window that lost the focus activated, e.g. when the package installer's dialog opens.
class StaleActivationFilter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        return event->type() == QEvent::FocusOut && watched->inherits("QWidgetWindow");
    }
};

} // namespace

SurfaceLabel::SurfaceLabel(const QString& text, Role role, const QRect& frame, const QFont& font,
                           QWidget* parent)
    : QLabel(parent), fullText_(text), role_(role) {
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setGeometry(frame);
    setFont(font);
    setText(breakableText(text, QFontMetrics(font), frame.width()));
}

TabSegment::TabSegment(const QString& text, int index, int count, Choose choose, QWidget* parent)
    : QPushButton(text, parent), index_(index), count_(count), choose_(std::move(choose)) {}

void TabSegment::keyPressEvent(QKeyEvent* event) {
    if (!chooseByArrow(event, index_, count_, choose_))
        QPushButton::keyPressEvent(event);
}

ChoiceRadio::ChoiceRadio(const QString& text, int index, int count, Choose choose, QWidget* parent)
    : QRadioButton(text, parent), index_(index), count_(count), choose_(std::move(choose)) {}

bool ChoiceRadio::hitButton(const QPoint& position) const {
    return rect().contains(position);
}

void ChoiceRadio::keyPressEvent(QKeyEvent* event) {
    if (!chooseByArrow(event, index_, count_, choose_))
        QRadioButton::keyPressEvent(event);
}

void installAccessibleInterfaces() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        QAccessible::installFactory(screensFactory);
        qApp->installEventFilter(new StaleActivationFilter(qApp));
    });
}

} // namespace kalderis
