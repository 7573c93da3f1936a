// A window with a status line that is hidden until Return is pressed; each Return puts the next
// text on it and announces it.
#include "drawing/announcement.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

class StatusWindow : public QWidget {
  public:
    StatusWindow() {
        setWindowTitle(QStringLiteral("状态"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QPushButton(QStringLiteral("检查连接"), this));
        layout->addWidget(status_);
        status_->hide();
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Return) {
            QWidget::keyPressEvent(event);
            return;
        }
        static const QString texts[] = {QStringLiteral("无法连接打印机。"),
                                        QStringLiteral("已连接打印机。")};
        status_->setText(texts[next_++ % 2]);
        kalderis::announce(status_);
    }

  private:
    QLabel* status_ = new QLabel(this);
    int next_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    StatusWindow window;
    window.show();
    return application.exec();
}
