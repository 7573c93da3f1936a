// Signs a driver package at build time: kalderis-sign KEY PACKAGE writes PACKAGE.sig.
#include "pkginstaller/signature.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kalderis-sign PRIVATE-KEY.pem PACKAGE\n";
        return 2;
    }
    std::string error;
    if (!kalderis::signPackage(argv[2], argv[1], &error)) {
        std::cerr << "kalderis-sign: " << error << '\n';
        return 1;
    }
    return 0;
}
