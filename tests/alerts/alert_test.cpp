// The alerts QtDesktop shows, as real widgets: named by the product, with the icon the alert asks
// for, and wide enough that no line of their texts breaks.
#include "platform/qt/qt_desktop.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace kalderis {
namespace {

struct SeenAlert {
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Each label's text as the box draws it: the lines it breaks into at the label's width, and
    // the lines it has by itself.
    std::vector<std::pair<QString, std::pair<int, int>>> labels;
};

// How many lines `label` draws its text in, at its width and at any width.
std::pair<int, int> linesOf(const QLabel& label) {
    const QFontMetrics metrics = label.fontMetrics();
    const int lineHeight = metrics.lineSpacing();
    const QRect drawn = metrics.boundingRect(QRect(0, 0, label.contentsRect().width(), 100000),
                                             Qt::TextWordWrap, label.text());
    const QRect natural = metrics.boundingRect(QRect(), 0, label.text());
    return {(drawn.height() + lineHeight / 2) / lineHeight,
            (natural.height() + lineHeight / 2) / lineHeight};
}

// Runs the alert and looks at the box it shows, then presses Escape in it.
std::optional<SeenAlert> show(const Alert& alert) {
    QtDesktop desktop(QtDesktopSettings{});
    std::optional<SeenAlert> seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        seen = SeenAlert{box->windowTitle(), box->icon(), {}};
        for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
            if (const auto* label = box->findChild<QLabel*>(name))
                seen->labels.push_back({label->text(), linesOf(*label)});
        }
        box->reject();
    });
    poll.start(10);
    QTimer::singleShot(5000, [] {
        if (QWidget* open = QApplication::activeModalWidget())
            open->close();
    });
    desktop.runAlert(alert);
    return seen;
}

struct AlertRow {
    const char* name;
    Alert alert;
    QMessageBox::Icon icon;
};

TEST(Alert, IsNamedByTheProductAndNoLineOfItsTextsBreaks) {
    QGuiApplication::setApplicationDisplayName(QStringLiteral("KALDERIS R460"));
    const std::vector<AlertRow> rows = {
        {"uninstall",
         {"卸载 KALDERIS R460？", "设备软件将被移到废纸篓。", {"取消", "卸载"}},
         QMessageBox::Warning},
        {"printer settings",
         {"打开打印设置", "请打开系统设置，选择“打印机与扫描仪”。", {}},
         QMessageBox::Warning},
        {"about",
         {"KALDERIS R460", "设备软件\n版本 " KALDERIS_VERSION, {}, true},
         QMessageBox::Information},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<SeenAlert> seen = show(row.alert);

        ASSERT_TRUE(seen) << "no alert showed";
        EXPECT_EQ(seen->title.toStdString(), "KALDERIS R460");
        EXPECT_EQ(seen->icon, row.icon);
        ASSERT_EQ(seen->labels.size(), 2u);
        for (const auto& [text, lines] : seen->labels) {
            SCOPED_TRACE(text.toStdString());
            EXPECT_EQ(lines.first, lines.second) << "lines drawn, lines of the text";
            EXPECT_EQ(lines.second, text.count(QLatin1Char('\n')) + 1);
        }
    }
}

} // namespace
} // namespace kalderis
