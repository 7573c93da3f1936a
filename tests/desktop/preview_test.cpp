// The pictures a build pipeline and a design review get: --render-preview of the real bundles,
// and every screen as the committed pictures in docs/screens show it, to the pixel.
#include "drawing/palette.h"
#include "screens/screens.h"
#include "support/bundle_fixture.h"
#include "support/files.h"
#include "support/pixels.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

namespace kalderis::test {
namespace {

namespace fs = std::filesystem;

// What runBundle returns. Inside this unnamed namespace the plain name means this struct, so tests
// that call runProcess directly must write test::ProcessResult for the other one.
struct ProcessResult {
    int exitStatus = -1;
    QString standardOutput;
    QString standardError;
};

// Runs a bundle's program as a build server would: no display, no Qt settings, a fresh home.
ProcessResult runBundle(const fs::path& bundle, const QStringList& arguments,
                        const TempFolder& home, const QStringList& extraEnvironment = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without these the program has to find a way to draw by itself, and a scale factor set on the
    // host cannot change the expected 780 by 510 pixels.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR"})
        environment.remove(name);
    environment.insert("HOME", QString::fromStdString(home.path().string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.path().string()));
    // Applied last, so an entry can set a variable again that was removed above, as
    // QT_SCALE_FACTOR=2 does. Only the first equals sign splits: A=b=c sets A to b=c.
    for (const QString& entry : extraEnvironment)
        environment.insert(entry.section('=', 0, 0), entry.section('=', 1));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString((bundle / "Contents/MacOS/kalderis").string()), arguments);
    process.waitForFinished(30000);
    // Qt's exit code is not valid after a crash, so a crash is reported as -1 and cannot pass for
    // success.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Goes through UTF-8, so a path with other bytes does not survive the conversion. Such paths must
// be passed as std::string.
QString pathOf(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Whether some pixel in the rectangle is the accent red.
bool hasRed(const QImage& image, const QRect& rect) {
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence the
    // inclusive bounds. The colour must match exactly, so edge pixels blended with the background
    // do not count.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (image.pixelColor(x, y) == palette::red())
                return true;
        }
    }
    return false;
}

// qGray weighs the three channels, and the weights add up to one: a neutral colour such as (245,
// 245, 245) gives 245 itself.
int grey(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y));
}

// The committed pictures are the look of every screen: its texts, frames, fonts and colours. A
// change of the look shows here first; when it is meant, `screen-gallery docs/screens` (which
// scripts/run.sh runs) writes the new pictures to commit with it.
TEST(Preview, EveryScreenIsDrawnAsItsCommittedPicture) {
    TempFolder drawn;
    const test::ProcessResult run = test::runProcess(
        KALDERIS_SCREEN_GALLERY, {drawn.path().string()}, {{"QT_QPA_PLATFORM", "offscreen"}},
        drawn.path(), std::chrono::seconds(60));
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    std::size_t compared = 0;
    // Walks the committed pictures, so one that the gallery no longer draws fails on the null
    // image below. A newly drawn screen without a committed picture goes unnoticed here and is
    // caught by the count at the end.
    for (const auto& entry : fs::directory_iterator(KALDERIS_COMMITTED_SCREENS)) {
        const fs::path committed = entry.path();
        if (committed.extension() != ".png")
            continue;
        SCOPED_TRACE(committed.filename().string());
        // Both sides get the same pixel format, so a difference in how the two PNG files store
        // their colours is not taken for a difference in the look.
        const QImage want = QImage(pathOf(committed)).convertToFormat(QImage::Format_ARGB32);
        const QImage got =
            QImage(pathOf(drawn / committed.filename())).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(got.isNull()) << "the gallery drew no such screen";
        EXPECT_EQ(differingPixels(got, want), 0);
        ++compared;
    }
    // Counts everything in the output folder, not just pictures, so any other file written there
    // fails the test too.
    EXPECT_EQ(compared, std::size_t(std::distance(fs::directory_iterator(drawn.path()),
                                                  fs::directory_iterator())))
        << "every screen the gallery draws has its committed picture";
}

TEST(Preview, WritesEachInstallerStepWithOnlyItsStepMarked) {
    TempFolder home;
    for (int step : {0, 1, 2}) {
        SCOPED_TRACE(step);
        fs::path png = home / ("step-" + std::to_string(step) + ".png");
        ProcessResult run = runBundle(
            builtInstallerBundle(),
            {"--preview-step", QString::number(step), "--render-preview", pathOf(png)}, home);
        EXPECT_EQ(run.exitStatus, 0) << run.standardError.toStdString();
        EXPECT_TRUE(run.standardOutput.isEmpty());
        QImage image(pathOf(png));
        ASSERT_EQ(image.size(), QSize(780, 510));
        // The step strip's labels where the screens place them; only the current one is red.
        const AppState state;
        // The screen is laid out again in this process just to learn where the labels are. Only
        // frames, roles and keys are read, so the default state will do for all three steps.
        const Identity identity{"R460", "KALDERIS R460", true, "r460"};
        for (const Element& label : renderInstaller({state, identity, ""})) {
            if (label.role != Role::step)
                continue;
            const QRect frame(int(label.frame.x), int(label.frame.y), int(label.frame.width),
                              int(label.frame.height));
            // Comparing the two booleans checks both directions: for step 1 the label step.1 must
            // contain red, and the other step labels must not.
            EXPECT_EQ(hasRed(image, frame), label.key == "step." + std::to_string(step))
                << label.key;
        }
        EXPECT_TRUE(hasRed(image, QRect(30, 23, 220, 40))) << "brand label";
        EXPECT_TRUE(hasRed(image, QRect(614, 460, 132, 34))) << "primary button";
    }
}

TEST(Preview, ShowsTheBandsAndRulesOfTheBackground) {
    TempFolder home;
    fs::path png = home / "device.png";
    ProcessResult run = runBundle(builtDeviceBundle(), {"--render-preview", pathOf(png)}, home);
    ASSERT_EQ(run.exitStatus, 0) << run.standardError.toStdString();
    QImage image(pathOf(png));
    ASSERT_EQ(image.size(), QSize(780, 510));
    // Column 770 is close to the right edge of the 780 wide picture, where the bands can be read
    // without texts or controls in the way.
    EXPECT_EQ(grey(image, 770, 10), 255);
    EXPECT_EQ(grey(image, 770, 100), 245);
    EXPECT_EQ(grey(image, 770, 250), 255);
    EXPECT_EQ(grey(image, 770, 480), 245);
    // Each rule is looked for at its exact row. The rows directly beside it are left open, and
    // those two away must already have another colour.
    for (int rule : {79, 121, 442}) {
        EXPECT_EQ(grey(image, 770, rule), 217) << "rule " << rule;
        EXPECT_NE(grey(image, 770, rule - 2), 217);
        EXPECT_NE(grey(image, 770, rule + 2), 217);
    }
    // The device tool shows its tab selector, the first segment selected, in the step band.
    EXPECT_TRUE(hasRed(image, QRect(31, 86, 150, 29)));
    // Starts to the right of the first segment, so red here would mean that another tab is marked
    // as well.
    EXPECT_FALSE(hasRed(image, QRect(190, 86, 300, 29)));
}

TEST(Preview, FollowsTheDisplayScale) {
    TempFolder home;
    fs::path png = home / "scaled.png";
    ProcessResult run = runBundle(builtInstallerBundle(), {"--render-preview", pathOf(png)}, home,
                                  {"QT_SCALE_FACTOR=2"});
    ASSERT_EQ(run.exitStatus, 0) << run.standardError.toStdString();
    QImage image(pathOf(png));
    // Twice 780 by 510. The sample points below are doubled in the same way: (1540, 200) is the
    // point (770, 100) of the unscaled picture.
    ASSERT_EQ(image.size(), QSize(1560, 1020));
    EXPECT_EQ(grey(image, 1540, 200), 245);
    // Each rule is centred on its edge: the point's two rows straddle it.
    for (int rule : {79, 121, 442}) {
        SCOPED_TRACE(rule);
        // For the rule at 79 this means that rows 157 and 158 are drawn, while 156 and 159 are
        // not, so the rule is exactly two pixels thick.
        EXPECT_EQ(grey(image, 1540, 2 * rule - 1), 217);
        EXPECT_EQ(grey(image, 1540, 2 * rule), 217);
        EXPECT_NE(grey(image, 1540, 2 * rule - 2), 217);
        EXPECT_NE(grey(image, 1540, 2 * rule + 1), 217);
    }
}

TEST(Preview, ReadsItsPathEvenWhenThePreviewStepHasNoNumber) {
    TempFolder home;
    fs::path png = home / "out.png";
    // If --preview-step took the next argument as its value, --render-preview would be lost and no
    // picture written.
    ProcessResult run = runBundle(builtInstallerBundle(),
                                  {"--preview-step", "--render-preview", pathOf(png)}, home);
    ASSERT_EQ(run.exitStatus, 0) << run.standardError.toStdString();
    QImage image(pathOf(png));
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(hasRed(image, QRect(40, 91, 130, 23))) << "the welcome step";
}

TEST(Preview, ReplacesAnExistingFileWhole) {
    TempFolder home;
    fs::path png = home / "out.png";
    // The old content is no image, so being able to load the file afterwards proves that it was
    // replaced.
    writeFile(png, std::string(100000, 'x'));
    ProcessResult run = runBundle(builtDeviceBundle(), {"--render-preview", pathOf(png)}, home);
    ASSERT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(QImage(pathOf(png)).isNull());
    // The program's home and configuration paths lie in this folder too, so the preview must not
    // leave settings or caches behind either.
    std::vector<fs::path> entries{fs::directory_iterator(home.path()), fs::directory_iterator()};
    EXPECT_EQ(entries, std::vector<fs::path>{png}) << "no temporary file is left beside the image";
}

// A path is bytes. One that is not UTF-8 is written exactly there; the file whose name the same
// bytes would get as text, with a replacement character, stays as it was.
TEST(Preview, APathThatIsNotUtf8IsWrittenUnderItsOwnBytes) {
    TempFolder home;
    const fs::path given = home / "preview-\xff.png";
    const fs::path lookalike = home / "preview-\xef\xbf\xbd.png";
    writeFile(lookalike, "somebody's file");

    // Started with runProcess because runBundle takes its arguments as QString, where the byte
    // 0xff would already have become the replacement character before the program saw it.
    const test::ProcessResult run = test::runProcess(
        builtInstallerBundle() / "Contents/MacOS/kalderis", {"--render-preview", given.string()},
        {{"HOME", home.path().string()},
         {"XDG_CONFIG_HOME", (home / "config").string()},
         {"XDG_RUNTIME_DIR", home.path().string()}},
        home.path(), std::chrono::seconds(30),
        {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR"});

    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(readFile(lookalike), "somebody's file");
    const std::string png = readFile(given);
    // Decoded from bytes, since QImage would need the file name as a QString. fromRawData does not
    // copy, so png has to stay alive while the image is read.
    const QImage image = QImage::fromData(
        QByteArray::fromRawData(png.data(), static_cast<qsizetype>(png.size())), "PNG");
    EXPECT_EQ(image.size(), QSize(780, 510));
}

TEST(Preview, AFailedWriteEndsWithAnErrorAndLeavesNoFile) {
    TempFolder home;
    fs::create_directories(home / "a-folder");
    // With a file inside, the folder shows whether the failed write removed, emptied or replaced
    // it.
    writeFile(home / "a-folder" / "kept", "kept");
    struct Row {
        const char* name;
        fs::path target;
    };
    const Row rows[] = {
        {"missing folder", home / "missing" / "out.png"},
        {"target is a folder", home / "a-folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProcessResult run =
            runBundle(builtInstallerBundle(), {"--render-preview", pathOf(row.target)}, home);
        EXPECT_NE(run.exitStatus, 0);
        EXPECT_TRUE(run.standardError.contains(pathOf(row.target)))
            << run.standardError.toStdString();
        // Both targets are checked after each run: the missing folder must not be created, and the
        // existing one must keep its content.
        EXPECT_FALSE(fs::exists(home / "missing"));
        EXPECT_TRUE(fs::is_directory(home / "a-folder"));
        EXPECT_EQ(readFile(home / "a-folder" / "kept"), "kept");
    }
}

TEST(Preview, TheSelfCheckWinsOverThePreview) {
    TempFolder home;
    fs::path png = home / "out.png";
    ProcessResult run =
        runBundle(builtInstallerBundle(), {"--render-preview", pathOf(png), "--self-check"}, home);
    EXPECT_EQ(run.exitStatus, 0);
    // The whole output is compared, so the self-check may print nothing besides this line.
    EXPECT_EQ(run.standardOutput, "PASS KALDERIS R460 installer\n");
    EXPECT_FALSE(fs::exists(png));
}

} // namespace
} // namespace kalderis::test
