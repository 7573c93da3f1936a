// Writes the polkit action of the package installer at its system-wide place:
//   make-polkit-policy INSTALLER APPLICATIONS-FOLDER OUTPUT
// polkit matches the action to the program that pkexec runs by its absolute path, and shows the
// action's message in the consent dialog instead of the generic one.
#include "texts/texts.h"

#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string escaped(const std::string& text) {
    std::string xml;
    for (const char c : text) {
        switch (c) {
        case '&':
            xml += "&amp;";
            break;
        case '<':
            xml += "&lt;";
            break;
        case '>':
            xml += "&gt;";
            break;
        case '"':
            xml += "&quot;";
            break;
        default:
            xml += c;
        }
    }
    return xml;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: make-polkit-policy INSTALLER APPLICATIONS-FOLDER OUTPUT\n";
        return 2;
    }
    using namespace kalderis::texts;
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE policyconfig PUBLIC \"-//freedesktop//DTD PolicyKit Policy Configuration "
           "1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd\">\n"
           "<policyconfig>\n"
           "  <vendor>KALDERIS</vendor>\n"
           "  <action id=\"com.kalderis.package-installer\">\n"
           "    <description>"
        << escaped(std::string(consentAction))
        << "</description>\n"
           "    <message>"
        << escaped(fill(consentQuestion, {{"path", argv[2]}}))
        << "</message>\n"
           "    <defaults>\n"
           "      <allow_any>auth_admin</allow_any>\n"
           "      <allow_inactive>auth_admin</allow_inactive>\n"
           "      <allow_active>auth_admin</allow_active>\n"
           "    </defaults>\n"
           "    <annotate key=\"org.freedesktop.policykit.exec.path\">"
        << escaped(argv[1])
        << "</annotate>\n"
           "  </action>\n"
           "</policyconfig>\n";
    out.close();
    if (!out) {
        std::cerr << "make-polkit-policy: cannot write " << argv[3] << '\n';
        return 1;
    }
    return 0;
}
