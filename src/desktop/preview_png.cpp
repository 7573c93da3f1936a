/*
 * Writes a PNG into one growing byte array while its rows arrive in bands, and supplies picture
 * memory that can be handed back as the bands are used up. The constructor puts down the signature
 * and header chunks and leaves the IDAT chunk open; add() packs rows and runs them through a
 * single deflate stream into that chunk, and finish() closes it and moves the bytes out. The calls
 * share good_ and rows_: after a failure good_ stays false, and a file comes out once the last row
 * is in.
 */
#include "desktop/preview_png.h"

#include <QtEndian>

namespace kalderis {

namespace {

constexpr char signature[] = "\x89PNG\r\n\x1a\n";
constexpr char bitDepth = 8;
constexpr char rgbColourType = 2;
constexpr char noFilter = 0;
constexpr char metreUnit = 1;
// A 4 KiB window and small hash tables keep zlib's state near 20 KiB instead of 256 KiB; the
// screens' repeats lie within a row or two.
constexpr int windowBits = 12;
constexpr int memoryLevel = 4;

void appendBigEndian(QByteArray& bytes, quint32 value) {
    const quint32 big = qToBigEndian(value);
    bytes.append(reinterpret_cast<const char*>(&big), sizeof big);
}

} // namespace

PngEncoder::PngEncoder(QSize size, QSize dotsPerMeter)
    : size_(size), row_(1 + 3 * qsizetype(size.width()), noFilter) {
    // An empty size skips deflateInit2, so good_ stays false and add() refuses rows. The stream
    // starts zeroed, which selects zlib's default allocators and lets deflateEnd() run even when
    // no state was set up.
    good_ = !size.isEmpty() && deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, windowBits,
                                            memoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    png_.append(signature, sizeof signature - 1);
    beginChunk("IHDR");
    appendBigEndian(png_, quint32(size.width()));
    appendBigEndian(png_, quint32(size.height()));
    png_.append(bitDepth).append(rgbColourType).append(3, '\0');
    endChunk();
    if (dotsPerMeter.width() > 0 && dotsPerMeter.height() > 0) {
        beginChunk("pHYs");
        appendBigEndian(png_, quint32(dotsPerMeter.width()));
        appendBigEndian(png_, quint32(dotsPerMeter.height()));
        png_.append(metreUnit);
        endChunk();
    }
    // The compressed rows go straight into the one IDAT chunk.
    beginChunk("IDAT");
}

PngEncoder::~PngEncoder() {
    deflateEnd(&stream_);
}

bool PngEncoder::add(const QImage& picture, int end) {
    if (!good_ || picture.format() != QImage::Format_RGB32 || picture.size() != size_ ||
        end > size_.height())
        return good_ = false;
    auto* const bytes = reinterpret_cast<uchar*>(row_.data());
    while (rows_ < end && good_) {
        const auto* pixels = reinterpret_cast<const QRgb*>(picture.constScanLine(rows_));
        uchar* out = bytes + 1;
        for (int x = 0; x < size_.width(); ++x, out += 3) {
            out[0] = uchar(qRed(pixels[x]));
            out[1] = uchar(qGreen(pixels[x]));
            out[2] = uchar(qBlue(pixels[x]));
        }
        // Counted before compressing, so that the last row goes in with Z_FINISH and ends the
        // stream.
        ++rows_;
        stream_.next_in = bytes;
        stream_.avail_in = uInt(row_.size());
        good_ = compress(rows_ == size_.height() ? Z_FINISH : Z_NO_FLUSH);
    }
    return good_;
}

bool PngEncoder::compress(int flush) {
    do {
        const qsizetype before = png_.size();
        const qsizetype room = qMax<qsizetype>(4096, before / 2);
        png_.resize(before + room);
        stream_.next_out = reinterpret_cast<uchar*>(png_.data() + before);
        stream_.avail_out = uInt(room);
        const int result = deflate(&stream_, flush);
        png_.resize(before + room - stream_.avail_out);
        // Another round collects output that zlib still holds when the room was filled. A round
        // with nothing left to do gives Z_BUF_ERROR, which is no failure here.
        if (result == Z_STREAM_ERROR)
            return false;
    } while (stream_.avail_out == 0);
    return stream_.avail_in == 0;
}

void PngEncoder::beginChunk(const char* type) {
    // Kept as an offset, since png_ may move its bytes as it grows.
    chunkStart_ = png_.size();
    appendBigEndian(png_, 0);
    png_.append(type, 4);
}

// Fills in the length of the chunk begun last and appends its checksum.
void PngEncoder::endChunk() {
    // The length leaves out its own four bytes and the type: IHDR spans 21 bytes here and gives
    // 13. The checksum covers the type as well, hence length + 4, which is 17.
    const qsizetype length = png_.size() - chunkStart_ - 8;
    qToBigEndian(quint32(length), png_.data() + chunkStart_);
    const auto* checked = reinterpret_cast<const Bytef*>(png_.constData() + chunkStart_ + 4);
    appendBigEndian(png_, quint32(crc32(0, checked, uInt(length + 4))));
}

std::optional<QByteArray> PngEncoder::finish() {
    if (!good_ || rows_ != size_.height())
        return std::nullopt;
    endChunk();
    beginChunk("IEND");
    endChunk();
    return std::move(png_);
}

// The width is widened first, so that the byte count of a large picture is not worked out in int.
BandedImage::BandedImage(QSize size) : memory_(4 * std::size_t(size.width()) * size.height()) {
    if (memory_.data())
        image_ = QImage(memory_.data(), size.width(), size.height(), 4 * qsizetype(size.width()),
                        QImage::Format_RGB32);
}

void BandedImage::release(int end) {
    memory_.release(std::size_t(end) * std::size_t(image_.bytesPerLine()));
}

} // namespace kalderis
