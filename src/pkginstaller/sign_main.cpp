// Signs a driver package at build time:
//   kalderis-sign --version V [--serial N] KEY PACKAGE  writes PACKAGE.sig
// The serial defaults to SOURCE_DATE_EPOCH, the source's commit time in a reproducible build.
#include "pkginstaller/signature.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kUsage = "usage: kalderis-sign --version VERSION [--serial N] "
                               "PRIVATE-KEY.pem PACKAGE\n"
                               "  N defaults to $SOURCE_DATE_EPOCH\n";

// A null text, as getenv() gives for an unset variable, counts as empty and yields nothing.
std::optional<std::uint64_t> serialOf(const char* text) {
    std::uint64_t serial = 0;
    const std::string_view digits = text != nullptr ? text : "";
    const auto [end, status] =
        std::from_chars(digits.data(), digits.data() + digits.size(), serial);
    // The whole text must be the number: "12x" stops the scan early, and a value beyond 64 bits
    // sets the status. Leading zeros pass here, so "007" is 7.
    if (digits.empty() || status != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return serial;
}

} // namespace

int main(int argc, char** argv) {
    kalderis::Release release;
    // Only a default: an unusable value does no harm when --serial follows, and otherwise ends in
    // the usage text below.
    std::optional<std::uint64_t> serial = serialOf(std::getenv("SOURCE_DATE_EPOCH"));
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option without a value after it falls through to the file names.
        if (argument == "--version" && i + 1 < argc) {
            release.version = argv[++i];
        } else if (argument == "--serial" && i + 1 < argc) {
            serial = serialOf(argv[++i]);
            if (!serial) {
                std::cerr << "kalderis-sign: the serial must be a whole number\n";
                return 2;
            }
        } else {
            files.push_back(argument);
        }
    }
    if (files.size() != 2 || release.version.empty() || !serial) {
        std::cerr << kUsage;
        return 2;
    }
    release.serial = *serial;
    std::string error;
    // The command line names the key first, signPackage() takes the package first, hence the
    // swapped indexes.
    if (!kalderis::signPackage(files[1], files[0], release, &error)) {
        std::cerr << "kalderis-sign: " << error << '\n';
        // 1 stands for failed signing, 2 for a wrong command line.
        return 1;
    }
    return 0;
}
