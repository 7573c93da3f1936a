#include "screens/segmented_control.h"

#include "screens/accessibility.h"
#include "screens/palette.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace kalderis {

namespace {

// Where a segment sits in the row, which decides its outer corners and its left border.
QString position(int index, int count) {
    if (count == 1)
        return QStringLiteral("only");
    return index == 0           ? QStringLiteral("first")
           : index == count - 1 ? QStringLiteral("last")
                                : QStringLiteral("middle");
}

QString segmentRules(const QString& where, bool first, bool last) {
    QString radius =
        QStringLiteral("border-top-left-radius: %1px; border-bottom-left-radius: %1px;"
                       "border-top-right-radius: %2px; border-bottom-right-radius: %2px;")
            .arg(first ? 6 : 0)
            .arg(last ? 6 : 0);
    return QStringLiteral("QPushButton[segment=\"%1\"] { background: white; color: %2; "
                          "border: 1px solid rgba(0,0,0,60); %3 %4 padding: 0; }"
                          "QPushButton[segment=\"%1\"]:checked { background: %5; color: white; "
                          "border-color: %5; }")
        .arg(where, palette::ink().name(), first ? QString() : QStringLiteral("border-left: none;"),
             radius, palette::red().name());
}

// The style of every segment in one sheet on the control, parsed once per control rather than
// once per segment; each segment picks its rules by its position.
const QString& controlStyle() {
    static const QString style = segmentRules(QStringLiteral("only"), true, true) +
                                 segmentRules(QStringLiteral("first"), true, false) +
                                 segmentRules(QStringLiteral("middle"), false, false) +
                                 segmentRules(QStringLiteral("last"), false, true);
    return style;
}

} // namespace

SegmentedControl::SegmentedControl(const QStringList& labels, std::function<void(int)> onSelect,
                                   QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setStyleSheet(controlStyle());
    for (int i = 0; i < labels.size(); ++i) {
        auto* segment = new TabSegment(labels[i], this);
        segment->setCheckable(true);
        segment->setFont(palette::systemFont(palette::controlFontSize));
        segment->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
        segment->setProperty("segment", position(i, static_cast<int>(labels.size())));
        // The shown selection follows the state alone: a click reports the index, and the screen
        // that is built next shows it selected.
        connect(segment, &QPushButton::clicked, this, [segment, i, onSelect] {
            segment->setChecked(!segment->isChecked());
            onSelect(i);
        });
        layout->addWidget(segment, 1);
        segments_.push_back(segment);
    }
}

void SegmentedControl::setSelectedSegment(qint64 index) {
    for (std::size_t i = 0; i < segments_.size(); ++i)
        segments_[i]->setChecked(static_cast<qint64>(i) == index);
}

int SegmentedControl::selectedSegment() const {
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        if (segments_[i]->isChecked())
            return static_cast<int>(i);
    }
    return -1;
}

QPushButton* SegmentedControl::segment(int index) const {
    return segments_.at(static_cast<std::size_t>(index));
}

} // namespace kalderis
