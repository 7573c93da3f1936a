// The tab selector's segments and the screens' buttons paint themselves with one style made for
// the window; they must keep exactly the pixels of buttons that each carry their own style sheet.
#include "desktop/segmented_control.h"
#include "desktop/widget_kit.h"
#include "drawing/palette.h"
#include "support/app_fixture.h"
#include "support/pixels.h"

#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kalderis::test {
namespace {

// The look of a segment as a style sheet of its own.
QString ownSheet(bool first, bool last) {
    // With three labels, the first segment gets radii 6 and 0, the middle one 0 and 0, the last 0
    // and 6, so just the outer ends of the row are rounded.
    const int left = first ? 6 : 0;
    const int right = last ? 6 : 0;
    // The first arg() call fills %1 and %2 together, and each later call fills the lowest number
    // left, at every place it occurs, so the calls must stay in the order %3, %4, %5. Segments
    // after the first drop their left border; otherwise two border lines would stand side by side
    // at each joint.
    return QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid "
                          "rgba(0,0,0,60); %2 border-top-left-radius: %3px; "
                          "border-bottom-left-radius: %3px; border-top-right-radius: %4px; "
                          "border-bottom-right-radius: %4px; padding: 0; }"
                          "QPushButton:checked { background: %5; color: white; "
                          "border-color: %5; }")
        .arg(palette::ink().name(), first ? QString() : QStringLiteral("border-left: none;"))
        .arg(left)
        .arg(right)
        .arg(palette::red().name());
}

TEST(SegmentedControl, PaintsExactlyAsSegmentsWithStyleSheetsOfTheirOwn) {
    const QStringList labels{"设备信息", "连接设置", "软件信息"};
    // Neither width divides by three: 460 is 3 × 153 + 1 and 301 is 3 × 100 + 1, so the control
    // must also place the spare pixel where the reference's layout does.
    for (const QSize size : {QSize(460, 29), QSize(301, 40)}) {
        // At -1 no index matches, which covers the row with nothing checked; three labels give
        // four rounds, -1 to 2.
        for (int selected = -1; selected < labels.size(); ++selected) {
            SCOPED_TRACE("width " + std::to_string(size.width()) + ", selected " +
                         std::to_string(selected));
            SegmentedControl control(labels, [](int) {});
            control.setSelectedSegment(selected);
            control.setGeometry(QRect(QPoint(0, 0), size));

            QWidget reference;
            auto* layout = new QHBoxLayout(&reference);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            for (int i = 0; i < labels.size(); ++i) {
                auto* segment = new QPushButton(labels[i], &reference);
                segment->setCheckable(true);
                segment->setChecked(i == selected);
                segment->setFont(palette::systemFont(palette::controlFontSize));
                // Ignored leaves the text's size hint out, so with the equal stretch of 1 below
                // the segments share the width evenly whatever their labels say.
                segment->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
                segment->setStyleSheet(ownSheet(i == 0, i == labels.size() - 1));
                layout->addWidget(segment, 1);
            }
            reference.setGeometry(QRect(QPoint(0, 0), size));

            for (qreal scale : {1.0, 2.0}) {
                SCOPED_TRACE("scale " + std::to_string(scale));
                EXPECT_EQ(differingPixels(picture(&control, scale), picture(&reference, scale)), 0);
            }
        }
    }
}

TEST(ScreenButtons, PaintExactlyAsButtonsWithStyleSheetsOfTheirOwn) {
    AppFixture app(true);
    AppDelegate& delegate = app.launch();
    for (Step page : {Step::welcome, Step::done}) {
        AppState state = delegate.state();
        state.page = page;
        delegate.show(state);
        for (QWidget* element : app.elements()) {
            auto* button = qobject_cast<QPushButton*>(element);
            if (!button)
                continue;
            for (bool down : {false, true}) {
                SCOPED_TRACE(button->text().toStdString() + (down ? ", pressed" : ""));
                QPushButton reference(button->text());
                reference.setFont(button->font());
                // A button without the "primary" property yields an invalid QVariant, which
                // toBool() turns into false.
                reference.setStyleSheet(buttonStyle(button->property("primary").toBool()));
                // The reference is in no layout, so it must be given the size that the screen gave
                // the button.
                reference.resize(button->size());
                reference.setDown(down);
                // setDown() changes the look without emitting pressed() or clicked(), so the
                // button's action does not run and the page stays.
                button->setDown(down);
                for (qreal scale : {1.0, 2.0}) {
                    SCOPED_TRACE("scale " + std::to_string(scale));
                    EXPECT_EQ(differingPixels(picture(button, scale), picture(&reference, scale)),
                              0);
                }
                // The button belongs to the running app, unlike the reference, so it must not stay
                // pressed for later rounds.
                button->setDown(false);
            }
        }
    }
}

} // namespace
} // namespace kalderis::test
