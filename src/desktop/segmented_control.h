#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QPushButton;

namespace kalderis {

// A row of equal segments of which at most one is selected, like the macOS segmented control in
// select-one mode. The selection shown is the one it was given; a click only reports the index.
class SegmentedControl : public QWidget {
    Q_OBJECT

  public:
    SegmentedControl(const QStringList& labels, std::function<void(int)> onSelect,
                     QWidget* parent = nullptr);

    // Selects the segment at `index`; a value outside the segments selects none.
    void setSelectedSegment(qint64 index);
    int selectedSegment() const;
    QPushButton* segment(int index) const;
    int segmentCount() const { return static_cast<int>(segments_.size()); }

  private:
    std::vector<QPushButton*> segments_;
};

} // namespace kalderis
