#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>
#include <zlib.h>

namespace kalderis {

// A PNG of 8-bit RGB built in memory from bands of rows, top to bottom, so that a picture is never
// whole in memory. Rows go unfiltered to zlib's fastest level with a small window: on the screens'
// flat colours that takes about a third of the time of Qt's writer and gives a smaller file.
class PngEncoder {
  public:
    // `dotsPerMeter` goes into the file as its physical pixel size, as Qt's writer does.
    PngEncoder(QSize size, QSize dotsPerMeter);
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // Adds the first `rows` rows of `band`, an RGB32 image of the picture's width; false once
    // anything failed.
    bool add(const QImage& band, int rows);
    // The file, or nothing when a row is missing or compressing failed.
    std::optional<QByteArray> finish();

  private:
    bool compress(int flush);
    void beginChunk(const char* type);
    void endChunk();

    QSize size_;
    z_stream stream_{};
    bool good_ = false;
    int rows_ = 0;
    QByteArray row_;
    QByteArray png_;
    qsizetype chunkStart_ = 0;
};

} // namespace kalderis
