// The fixed background that the surface paints under every screen, read back as pixels.
#include "desktop/surface.h"
#include "drawing/palette.h"
#include "support/app_fixture.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kalderis::test {
namespace {

// An x at which no element of any screen reaches the band and rule rows.
constexpr int freeX = 770;
constexpr QRgb white = qRgb(255, 255, 255);
constexpr QRgb band = qRgb(245, 245, 245);
constexpr QRgb rule = qRgb(217, 217, 217);

QImage opaque(const QImage& image) {
    return image.convertToFormat(QImage::Format_RGB32);
}

class SurfacePixels : public ::testing::TestWithParam<bool> {
  protected:
    SurfacePixels() : fixture(GetParam()) { fixture.launch(); }

    Surface* surface() { return fixture.delegate().surface(); }
    QImage grab() { return opaque(surface()->grab().toImage()); }

    AppFixture fixture;
};

TEST_P(SurfacePixels, GrabIsTheWholeSurfaceAtOnePixelPerPoint) {
    const QImage image = surface()->grab().toImage();
    EXPECT_EQ(image.size(), QSize(780, 510));
    EXPECT_EQ(image.devicePixelRatio(), 1.0);
}

TEST_P(SurfacePixels, HeaderIsWhiteAndBandsAreGrey) {
    const QImage image = grab();
    EXPECT_EQ(image.pixel(700, 10), white);
    EXPECT_EQ(image.pixel(freeX, 10), white);
    EXPECT_EQ(image.pixel(freeX, 100), band);
    EXPECT_EQ(image.pixel(freeX, 480), band);
    EXPECT_EQ(image.pixel(freeX, 300), white);
}

TEST_P(SurfacePixels, RulesAreOnePixelHighOverTheWholeWidth) {
    const QImage image = grab();
    for (int y : {79, 121, 442}) {
        SCOPED_TRACE("rule at y " + std::to_string(y));
        EXPECT_EQ(image.pixel(0, y), rule);
        EXPECT_EQ(image.pixel(freeX, y), rule);
        EXPECT_EQ(image.pixel(779, y), rule);
        EXPECT_NE(image.pixel(freeX, y - 1), rule);
        EXPECT_NE(image.pixel(freeX, y + 1), rule);
    }
    // Each side of a rule shows what lies there: white outside the bands, grey inside.
    EXPECT_EQ(image.pixel(freeX, 78), white);
    EXPECT_EQ(image.pixel(freeX, 80), band);
    EXPECT_EQ(image.pixel(freeX, 120), band);
    EXPECT_EQ(image.pixel(freeX, 122), white);
    EXPECT_EQ(image.pixel(freeX, 441), white);
    EXPECT_EQ(image.pixel(freeX, 443), band);
}

TEST_P(SurfacePixels, BrandNameIsRed) {
    const QImage image = grab();
    const QColor red = palette::red();
    int redPixels = 0;
    for (int y = 23; y < 23 + 40; ++y) {
        for (int x = 30; x < 30 + 220; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - red.red()) <= 8 &&
                std::abs(pixel.green() - red.green()) <= 8 &&
                std::abs(pixel.blue() - red.blue()) <= 8)
                ++redPixels;
        }
    }
    EXPECT_GT(redPixels, 200);
}

// Whatever part of the surface is repainted, it comes out as in a full repaint: the background
// is not laid out relative to the repainted region.
TEST_P(SurfacePixels, PartialRepaintMatchesFullRepaint) {
    const QImage full = grab();
    for (QRect part : {QRect(700, 70, 80, 60), QRect(freeX, 442, 1, 1), QRect(600, 430, 180, 80),
                       QRect(0, 0, 400, 130), QRect(500, 115, 30, 10)}) {
        SCOPED_TRACE("region " + std::to_string(part.x()) + "," + std::to_string(part.y()));
        QImage image(part.size(), QImage::Format_RGB32);
        image.fill(Qt::magenta);
        surface()->render(&image, QPoint(), QRegion(part));
        EXPECT_EQ(image, full.copy(part));
    }
}

INSTANTIATE_TEST_SUITE_P(Surface, SurfacePixels, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Installer" : "Device"; });

} // namespace
} // namespace kalderis::test
