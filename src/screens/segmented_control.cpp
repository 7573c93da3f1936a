#include "screens/segmented_control.h"

#include "screens/accessibility.h"
#include "screens/palette.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <map>

namespace kalderis {

namespace {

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

// A hidden button for each place in the row (first, last, or neither) that holds that place's
// style sheet. They are made once for each window and live as long as it does, so the sheet is
// parsed and matched once instead of for every segment of every render.
class SegmentModels : public QObject {
  public:
    static constexpr const char* name = "segmentModels";

    explicit SegmentModels(QObject* owner) : QObject(owner) { setObjectName(name); }
    ~SegmentModels() override {
        for (auto& [place, model] : models_)
            delete model;
    }
    SegmentModels(const SegmentModels&) = delete;
    SegmentModels& operator=(const SegmentModels&) = delete;

    static SegmentModels& of(QWidget* widget) {
        QWidget* window = widget->window();
        auto* models = static_cast<SegmentModels*>(
            window->findChild<QObject*>(name, Qt::FindDirectChildrenOnly));
        return models ? *models : *new SegmentModels(window);
    }

    QPushButton* model(bool first, bool last) {
        QPushButton*& model = models_[{first, last}];
        if (!model) {
            // A window of its own that is never shown: no layout, focus chain or accessible
            // tree sees it.
            model = new QPushButton;
            model->setStyleSheet(segmentStyle(first, last));
            model->ensurePolished();
        }
        return model;
    }

  private:
    std::map<std::pair<bool, bool>, QPushButton*> models_;
};

// A segment that draws itself with its model's style: the pixels of a segment with the style sheet
// of its own.
class Segment : public TabSegment {
  public:
    Segment(const QString& text, QPushButton* model, QWidget* parent)
        : TabSegment(text, parent), model_(model) {
        setPalette(model->palette());
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        model_->style()->drawControl(QStyle::CE_PushButton, &option, &painter, model_);
    }

  private:
    QPushButton* model_;
};

} // namespace

SegmentedControl::SegmentedControl(const QStringList& labels, std::function<void(int)> onSelect,
                                   QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    SegmentModels& models = SegmentModels::of(this);
    for (int i = 0; i < labels.size(); ++i) {
        auto* segment = new Segment(labels[i], models.model(i == 0, i == labels.size() - 1), this);
        segment->setCheckable(true);
        segment->setFont(palette::systemFont(palette::controlFontSize));
        // Every segment takes the whole height and an equal share of the width.
        segment->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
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
