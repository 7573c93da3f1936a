#include "desktop/style_model.h"

#include <map>

namespace kalderis {

namespace {

// A child of the window that owns its models; the models are windows of their own that are never
// shown, so no layout, focus chain or accessible tree sees them.
class StyleModels : public QObject {
  public:
    static constexpr const char* name = "styleModels";

    explicit StyleModels(QObject* window) : QObject(window) { setObjectName(name); }
    ~StyleModels() override {
        for (auto& [sheet, model] : models_)
            delete model;
    }
    StyleModels(const StyleModels&) = delete;
    StyleModels& operator=(const StyleModels&) = delete;

    QPushButton* model(const QString& sheet) {
        QPushButton*& model = models_[sheet];
        if (!model) {
            model = new QPushButton;
            model->setStyleSheet(sheet);
            model->ensurePolished();
        }
        return model;
    }

  private:
    std::map<QString, QPushButton*> models_;
};

} // namespace

QPushButton* styleModel(QWidget* widget, const QString& sheet) {
    QWidget* window = widget->window();
    auto* models = static_cast<StyleModels*>(
        window->findChild<QObject*>(StyleModels::name, Qt::FindDirectChildrenOnly));
    if (!models)
        models = new StyleModels(window);
    return models->model(sheet);
}

} // namespace kalderis
