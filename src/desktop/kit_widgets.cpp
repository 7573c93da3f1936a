#include "desktop/kit_widgets.h"

#include "drawing/announcement.h"

#include <QKeyEvent>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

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

} // namespace

SurfaceLabel::SurfaceLabel(const QString& text, Role role, const QRect& frame, const QFont& font,
                           QWidget* parent)
    : QLabel(parent), fullText_(text), role_(role) {
    // Announced, it says the text as given.
    setProperty(spokenTextProperty, text);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setGeometry(frame);
    setFont(font);
    // One line always shows, even in a frame lower than the font's line.
    setText(QStringLiteral("X"));
    const int room = std::max(frame.height(), heightForWidth(frame.width()));
    const QString whole = breakableText(text, QFontMetrics(font), frame.width());
    setText(whole);
    if (heightForWidth(frame.width()) > room)
        showBeginningOf(whole, frame.width(), room);
}

// A text taller than its room is cut after the last character that leaves space for an ellipsis
// in the last line that fits; a reader still gets the whole text.
void SurfaceLabel::showBeginningOf(const QString& whole, int width, int room) {
    std::vector<qsizetype> ends;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, whole);
    for (qsizetype end = characters.toNextBoundary(); end != -1; end = characters.toNextBoundary())
        ends.push_back(end);
    const auto cut = [&](std::size_t count) {
        return (count == 0 ? QString() : whole.left(ends[count - 1]).trimmed()) + QChar(0x2026);
    };
    std::size_t fits = 0;
    std::size_t tooMany = ends.size();
    while (tooMany - fits > 1) {
        const std::size_t middle = fits + (tooMany - fits) / 2;
        setText(cut(middle));
        (heightForWidth(width) <= room ? fits : tooMany) = middle;
    }
    setText(cut(fits));
    setAccessibleDescription(fullText_);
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

} // namespace kalderis
