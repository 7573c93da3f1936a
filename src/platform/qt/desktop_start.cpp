#include "platform/linux/display.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kalderis::platform {
namespace {

// What Qt's messages come to in this process, set once before the application object is made.
struct MessagePolicy {
    // Every note of Qt's, for a developer who asks with KALDERIS_DEBUG=1.
    bool everyNote = false;
    // The program's line and status for a display that fails only when Qt tries it.
    std::string noDisplayLine;
    int noDisplayStatus = 0;
};

MessagePolicy& policy() {
    static MessagePolicy settled;
    return settled;
}

void keepQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const MessagePolicy& kept = policy();
    // While the application object connects to its window system, Qt's notes are about the
    // plugins it tries and leaves; its one failure there is fatal, and the program's own line
    // says it instead of Qt's abort.
    const bool connecting = QCoreApplication::startingUp() && !QCoreApplication::closingDown();
    if (kept.everyNote || (!connecting && (type == QtCriticalMsg || type == QtFatalMsg)))
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    if (connecting && type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", kept.noDisplayLine.c_str());
        std::_Exit(kept.noDisplayStatus);
    }
}

} // namespace

bool prepareDesktopStart(const std::vector<std::string>& arguments, const NoDisplay& noDisplay,
                         WithoutDisplay withoutDisplay) {
    const DisplayCheck check = checkDisplay(arguments);
    MessagePolicy& settled = policy();
    const char* debug = std::getenv("KALDERIS_DEBUG");
    settled.everyNote = debug && std::strcmp(debug, "1") == 0;
    settled.noDisplayLine = noDisplay.program + ": no display can be reached" +
                            (check.asked.empty() ? "" : " (" + check.asked + ")") + "; " +
                            noDisplay.advice;
    settled.noDisplayStatus = noDisplay.exitStatus;
    qInstallMessageHandler(keepQtMessages);

    const char* configured = std::getenv("QT_QPA_PLATFORM");
    if (withoutDisplay == WithoutDisplay::drawOffscreen && (!configured || !*configured)) {
        // Drawn in a window of its own wherever a display answers, offscreen everywhere else.
        std::string plugins;
        for (const std::string& plugin : check.answering)
            plugins += plugin + ";";
        ::setenv("QT_QPA_PLATFORM", (plugins + "offscreen").c_str(), 1);
        return true;
    }
    if (!check.answering.empty())
        return true;
    std::fprintf(stderr, "%s\n", settled.noDisplayLine.c_str());
    return false;
}

} // namespace kalderis::platform
