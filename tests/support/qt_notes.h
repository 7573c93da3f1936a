#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace kalderis::test {

// A Qt message handler that drops Qt's warnings, notes and debug lines and writes the rest to
// standard error: the offscreen window system's notes (it cannot raise a window) would bury the
// output of the tests and the benchmarks.
inline void dropQtNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtWarningMsg && type != QtInfoMsg && type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

} // namespace kalderis::test
