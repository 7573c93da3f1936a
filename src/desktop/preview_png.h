#pragma once

#include "platform/page_memory.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>
#include <zlib.h>

namespace kalderis {

// A PNG of 8-bit RGB built in memory from bands of rows, top to bottom, so that a picture is never
// whole in memory. Rows go unfiltered to zlib's fastest level with a small window. Measured against
// Qt's writer (libpng, zlib level 1, adaptive filters) on step 2: 2.5-2.7 ms instead of 9.7-11.4 ms
// at scale 1 and 9.0-9.9 ms instead of 32-42 ms at scale 2, a file 16 % smaller, and with band
// drawing a preview at 1.11x an empty Qt grab's time instead of 1.28x (bench/notes.md).
class PngEncoder {
  public:
    // `dotsPerMeter` goes into the file as its physical pixel size, as Qt's writer does.
    PngEncoder(QSize size, QSize dotsPerMeter);
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // Adds the rows of `picture`, an RGB32 image of the encoder's size, from the first row not
    // yet added up to `end`; false once anything failed.
    bool add(const QImage& picture, int end);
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

// An RGB32 picture whose rows take memory only from when they are drawn until they are given back:
// its memory is mapped untouched, and release() returns the pages of rows already encoded. Rows
// are drawn where a whole picture has them, so the pixels are those of one whole drawing.
class BandedImage {
  public:
    explicit BandedImage(QSize size);
    BandedImage(const BandedImage&) = delete;
    BandedImage& operator=(const BandedImage&) = delete;

    // A null image when the memory could not be had.
    QImage& image() { return image_; }
    // Gives back the memory of the rows before `end`, which are not read again.
    void release(int end);

  private:
    PageMemory memory_;
    // Declared after the memory that it draws into, so that it goes first.
    QImage image_;
};

} // namespace kalderis
