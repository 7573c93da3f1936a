/*
 * Lays out a row of push buttons that together show one choice and report clicks by index. The
 * constructor builds one checkable segment per label, painted through a style model of the window,
 * and keeps them in label order, so that an index means the same in the labels, the callback and
 * the methods here. setSelectedSegment() sets checks and Tab stops afresh, and selectedSegment()
 * reads the checks back.
 */
#include "desktop/segmented_control.h"

#include "drawing/focus_ring.h"

#include "desktop/kit_widgets.h"
#include "desktop/style_model.h"
#include "drawing/palette.h"

#include <QHBoxLayout>

namespace kalderis {

namespace {

// Rounds the outer corners alone: with three segments the left and right radii are 6 and 0, 0 and
// 0, 0 and 6, and a single segment gets 6 on both sides. A segment after the first drops its left
// border, so neighbours share one line instead of drawing two.
QString segmentStyle(bool first, bool last) {
    QString radius =
        QStringLiteral("border-top-left-radius: %1px; border-bottom-left-radius: %1px;"
                       "border-top-right-radius: %2px; border-bottom-right-radius: %2px;")
            .arg(first ? 6 : 0)
            .arg(last ? 6 : 0);
    return QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid "
                          "rgba(0,0,0,60); %2 %3 padding: 0; }"
                          "QPushButton:checked { background: %4; color: white; "
                          "border-color: %4; }")
        .arg(palette::ink().name(), first ? QString() : QStringLiteral("border-left: none;"),
             radius, palette::red().name());
}

} // namespace

SegmentedControl::SegmentedControl(const QStringList& labels, std::function<void(int)> onSelect,
                                   QWidget* parent)
    : QWidget(parent) {
    setProperty(ringAroundProperty, true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        // The sheet depends on the position alone, so the middle segments share one model.
        QPushButton* model = styleModel(this, segmentStyle(i == 0, i == labels.size() - 1));
        auto* segment = new ModelStyled<TabSegment>(
            model, labels[i], i, static_cast<int>(labels.size()), onSelect, this);
        segment->setCheckable(true);
        segment->setFont(palette::systemFont(palette::controlFontSize));
        // Every segment takes the whole height and an equal share of the width.
        segment->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        // The shown selection follows the state alone: a click reports the index, and the screen
        // that is built next shows it selected.
        connect(segment, &QPushButton::clicked, this, [i, onSelect] { onSelect(i); });
        layout->addWidget(segment, 1);
        segments_.push_back(segment);
    }
}

void SegmentedControl::setSelectedSegment(qint64 index) {
    // The selected segment is the selector's one stop for the Tab key.
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        // An index such as -1 or the segment count matches none, which unchecks them all and
        // leaves no Tab stop.
        const bool selected = static_cast<qint64>(i) == index;
        segments_[i]->setChecked(selected);
        segments_[i]->setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

int SegmentedControl::selectedSegment() const {
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        if (segments_[i]->isChecked())
            return static_cast<int>(i);
    }
    return -1;
}

QPushButton* SegmentedControl::segment(int index) const {
    // An index out of range makes at() throw; a negative one becomes a huge unsigned value and
    // throws too.
    return segments_.at(static_cast<std::size_t>(index));
}

} // namespace kalderis
