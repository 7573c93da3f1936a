// The floor of the preview: the least a Qt Widgets program does to write a PNG of a 780 × 510
// window without a display.
#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QWidget widget;
    widget.setFixedSize(780, 510);
    widget.show();
    return widget.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
