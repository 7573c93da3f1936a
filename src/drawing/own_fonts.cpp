#include "drawing/own_fonts.h"

#include <QByteArray>
#include <QFontDatabase>

namespace kalderis::fonts {

void install() {
    // Registered from the library's own memory: no file to find, and Qt keeps no copy. Should
    // either fail, every text is drawn by the system font, which looks the same.
    for (const FontData* face : {&regular, &bold}) {
        QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
            reinterpret_cast<const char*>(face->bytes), static_cast<qsizetype>(face->size)));
    }
}

} // namespace kalderis::fonts
