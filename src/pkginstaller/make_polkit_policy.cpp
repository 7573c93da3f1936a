// Writes the polkit action of the package installer at its system-wide place:
//   make-polkit-policy INSTALLER APPLICATIONS-FOLDER OUTPUT
// polkit matches the action to the program that pkexec runs by its absolute path, and shows the
// action's message in the consent dialog instead of the generic one.
#include "pkginstaller/polkit_policy.h"
#include "texts/texts.h"

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: make-polkit-policy INSTALLER APPLICATIONS-FOLDER OUTPUT\n";
        return 2;
    }
    using kalderis::texts::TextId;
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << kalderis::polkitPolicyText({"com.kalderis.package-installer", TextId::consentAction,
                                       TextId::consentQuestion, argv[2], argv[1], "auth_admin"});
    out.close();
    if (!out) {
        std::cerr << "make-polkit-policy: cannot write " << argv[3] << '\n';
        return 1;
    }
    return 0;
}
