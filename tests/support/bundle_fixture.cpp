/*
 * Lays out application bundles on disk for tests and points to the ones the build made. An
 * InfoDictionary becomes an XML property list, which libplist can turn into the binary form, and
 * writeBundle() puts the result beside an executable. That executable is either a copy of the
 * built program or a short script that exits with 0.
 */
#include "support/bundle_fixture.h"

#include <plist/plist.h>

#include <charconv>

namespace kalderis::test {
namespace fs = std::filesystem;

// This path and the four below are compiled in as macros, so the tests depend on the build that
// defined them.
fs::path builtExecutable() {
    return KALDERIS_EXECUTABLE;
}
fs::path builtDesktopLibrary() {
    return KALDERIS_DESKTOP_LIBRARY;
}
fs::path builtPackageInstaller() {
    return KALDERIS_PACKAGE_INSTALLER;
}
fs::path builtDeviceBundle() {
    return KALDERIS_DEVICE_APP;
}
fs::path builtInstallerBundle() {
    return KALDERIS_INSTALLER_APP;
}

// For R460 as an installer the identifier is com.kalderis.r460.setup and the name "KALDERIS R460
// Installer"; for the device tool they are com.kalderis.r460.center and "KALDERIS R460".
InfoDictionary standardInfo(const std::string& model, bool installer) {
    std::string lower;
    // The cast to unsigned char is required: std::tolower has undefined behaviour for negative
    // values other than EOF.
    for (char c : model)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return {
        {"CFBundleExecutable", std::string("kalderis")},
        {"CFBundleIdentifier", "com.kalderis." + lower + (installer ? ".setup" : ".center")},
        {"CFBundleName", "KALDERIS " + model + (installer ? " Installer" : "")},
        {"CFBundleVersion", std::string("2")},
        {"KALDERISInstaller", installer},
        {"KALDERISModel", model},
    };
}

namespace {

// Works through the text once, character by character, so the ampersand of an entity just written
// is not escaped again: a<b&c becomes a&lt;b&amp;c.
std::string escaped(const std::string& text) {
    std::string xml;
    for (const char c : text) {
        if (c == '&')
            xml += "&amp;";
        else if (c == '<')
            xml += "&lt;";
        else if (c == '>')
            xml += "&gt;";
        else
            xml += c;
    }
    return xml;
}

// Tries the four kinds that can be written, and answers nothing for a value of another kind.
std::optional<std::string> xmlValue(const InfoValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return "<string>" + escaped(*text) + "</string>";
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return "<integer>" + std::to_string(*number) + "</integer>";
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? "<true/>" : "<false/>";
    if (const auto* real = std::get_if<double>(&value)) {
        char digits[32];
        // Writes the shortest digits that read back as the same double, whatever the locale; 32
        // characters are enough for that. No terminating zero is written, so the end comes from
        // the returned pointer.
        const auto written = std::to_chars(std::begin(digits), std::end(digits), *real);
        return "<real>" + std::string(digits, written.ptr) + "</real>";
    }
    return std::nullopt;
}

} // namespace

std::string xmlPropertyList(const InfoDictionary& info) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : info) {
        // A value that cannot be written takes its key with it, because a property list's dict
        // must alternate keys and values.
        if (const std::optional<std::string> written = xmlValue(value))
            xml += "\t<key>" + escaped(key) + "</key>\n\t" + *written + "\n";
    }
    return xml + "</dict>\n</plist>\n";
}

std::string toBinaryPropertyList(const std::string& xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // Copies by length, since binary data may contain zero bytes, and does so before libplist's
    // buffer is freed.
    std::string binary(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(root);
    return binary;
}

fs::path writeBundle(const fs::path& location, const BundleSpec& spec) {
    fs::path contents = location / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Resources");
    // Raw bytes win over both `info` and `format`. The executable's name is still taken from
    // `info` further down, so a malformed Info.plist can sit beside a normally named program.
    if (spec.rawInfo) {
        writeFile(contents / "Info.plist", *spec.rawInfo);
    } else {
        std::string xml = xmlPropertyList(spec.info);
        writeFile(contents / "Info.plist",
                  spec.format == PlistFormat::binary ? toBinaryPropertyList(xml) : xml);
    }

    auto name = spec.info.find("CFBundleExecutable");
    // A missing key and a value that is not a string are treated alike: the file is then called
    // "kalderis".
    const std::string* executableName =
        name == spec.info.end() ? nullptr : std::get_if<std::string>(&name->second);
    fs::path executable = contents / "MacOS" / (executableName ? *executableName : "kalderis");
    // The desktop library and the package installer keep their built file names; only the main
    // program takes the name from `info`. Overwriting lets a bundle be written again at the same
    // location.
    if (spec.realProgram) {
        fs::create_directories(contents / "Frameworks");
        fs::copy_file(builtExecutable(), executable, fs::copy_options::overwrite_existing);
        fs::copy_file(builtDesktopLibrary(),
                      contents / "Frameworks" / builtDesktopLibrary().filename(),
                      fs::copy_options::overwrite_existing);
        fs::copy_file(builtPackageInstaller(),
                      contents / "MacOS" / builtPackageInstaller().filename(),
                      fs::copy_options::overwrite_existing);
    } else {
        writeFile(executable, "#!/bin/sh\nexit 0\n");
    }
    // Replaces the permissions after the file is in place, so the result does not depend on the
    // umask or the copied file: 0755 when executable, otherwise 0600.
    fs::permissions(executable, spec.executable
                                    ? fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec
                                    : fs::perms::owner_read | fs::perms::owner_write);
    // The package and its signature are copied together from the installer bundle that the build
    // made, so that bundle must exist; copy_file throws if either file is missing.
    if (spec.driverPackage) {
        for (const char* name : {"Driver.pkg", "Driver.pkg.sig"})
            fs::copy_file(builtInstallerBundle() / "Contents" / "Resources" / name,
                          contents / "Resources" / name, fs::copy_options::overwrite_existing);
    }
    return executable;
}

} // namespace kalderis::test
