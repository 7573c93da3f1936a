#pragma once

#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <utility>

namespace kalderis {

// The hidden button that holds the style sheet `sheet` for the window of `widget`, made the first
// time it is asked for and kept as long as the window. A button that paints with it looks exactly
// as if it carried the sheet itself, while the sheet is parsed and matched once per window instead
// of for every button of every render.
QPushButton* styleModel(QWidget* widget, const QString& sheet);

// A button of class Button (a QPushButton) that paints with the style of a model.
template <class Button> class ModelStyled : public Button {
  public:
    template <class... Arguments>
    explicit ModelStyled(QPushButton* model, Arguments&&... arguments)
        : Button(std::forward<Arguments>(arguments)...), model_(model) {
        this->setPalette(model->palette());
    }

  protected:
    // What QPushButton does, with the model as the styled widget.
    void paintEvent(QPaintEvent*) override {
        QStyleOptionButton option;
        this->initStyleOption(&option);
        QStylePainter painter(this);
        model_->style()->drawControl(QStyle::CE_PushButton, &option, &painter, model_);
    }

  private:
    QPushButton* model_;
};

} // namespace kalderis
