// The entry point. It fixes the product identity from the bundle information and either runs the
// self-check or loads the desktop library and runs the application. The desktop library (and with
// it Qt) is loaded only for the application, so the self-check starts as fast as a plain program
// and needs no display.
#include "app/startup.h"
#include "core/arguments.h"
#include "core/identity.h"
#include "core/self_check.h"
#include "platform/platform.h"
#include "texts/texts.h"

#include <cstdio>
#include <dlfcn.h>

namespace fs = std::filesystem;
using namespace kalderis;

namespace {

constexpr int selfCheckFailedStatus = 1;
constexpr int cannotStartStatus = 2;
constexpr int usageStatus = 2;

// The desktop library lies in the bundle's Contents/Frameworks, or beside the executable in a
// build folder.
RunDesktopFunction loadDesktop(System& system) {
    std::string lastError = "not found";
    for (const fs::path& candidate : platform::desktopLibraryCandidates()) {
        std::error_code error;
        if (!fs::exists(candidate, error))
            continue;
        if (void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            if (void* entry = dlsym(library, runDesktopSymbol))
                return reinterpret_cast<RunDesktopFunction>(entry);
        }
        lastError = dlerror();
    }
    system.writeErrorLine("cannot load the desktop library: " + lastError);
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    platform::MadeSystem made = platform::makeSystem();
    if (!made.system) {
        std::fprintf(stderr, "%s\n", made.error.c_str());
        return cannotStartStatus;
    }
    System& system = *made.system;

    std::optional<Bundle> mainBundle = system.mainBundle();
    Identity identity = readIdentity(mainBundle, platform::unicodeLowerCased);
    identity.language = platform::preferredLanguage();
    if (!hasSelfCheck(arguments)) {
        if (hasOption(arguments, helpOption)) {
            system.writeLine(helpText(identity));
            return 0;
        }
        if (hasOption(arguments, versionOption)) {
            system.writeLine(identity.product + " " + std::string(texts::version));
            return 0;
        }
        // An export with nowhere to go is a mistake in the command, not a wish to see the window.
        if (lacksValue(arguments, renderPreviewOption)) {
            system.writeErrorLine("kalderis: " + renderPreviewOption +
                                  " needs the PNG file's path (see --help)");
            return usageStatus;
        }
    }
    std::unique_ptr<Preferences> preferences =
        system.openPreferences(preferencesSuiteName(identity));
    if (!preferences) {
        system.writeErrorLine("cannot open the preferences suite \"" +
                              preferencesSuiteName(identity) + "\"");
        return cannotStartStatus;
    }

    if (hasSelfCheck(arguments)) {
        SelfCheckResult result = selfCheck(identity, mainBundle);
        if (!result.passed) {
            system.writeErrorLine(result.line);
            return selfCheckFailedStatus;
        }
        system.writeLine(result.line);
        return 0;
    }

    RunDesktopFunction runDesktop = loadDesktop(system);
    if (!runDesktop)
        return cannotStartStatus;
    StartupContext context{identity, &system, preferences.get(), arguments};
    return runDesktop(argc, argv, &context);
}
