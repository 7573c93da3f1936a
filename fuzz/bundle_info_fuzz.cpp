// Arbitrary bytes as a bundle's Contents/Info.plist (libplist reads XML or binary by content),
// then everything the program decides from it: the identity, the self-check and the installed-copy
// check. The bundle lies in the applications folder as the installed device settings tool, so one
// file feeds all three.
#include "core/identity.h"
#include "core/installed_copy.h"
#include "core/self_check.h"
#include "fuzz_support.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/property_list.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace kalderis;
using fuzz::check;
namespace fs = std::filesystem;

// Of these paths only `info` is rewritten for each input; `config` is just named here, not
// created.
struct Layout {
    fs::path applications;
    fs::path info;
    fs::path executable;
    fs::path config;
};

// The static's initialiser runs on the first call only, so later inputs reuse the same folders and
// pay just for writing Info.plist.
const Layout& layout() {
    static const Layout made = [] {
        Layout paths;
        paths.applications = fuzz::scratchFolder() / "Applications";
        fs::path contents = paths.applications / "KALDERIS R460.app" / "Contents";
        fs::create_directories(contents / "MacOS");
        fs::create_directories(contents / "Resources");
        paths.info = contents / "Info.plist";
        paths.executable = contents / "MacOS" / "kalderis";
        fuzz::writeBytes(paths.executable, "#!/bin/sh\n");
        // The executable stays present and runnable from one input to the next, so the expected
        // result of the installed-copy check can be worked out from Info.plist alone.
        fs::permissions(paths.executable, fs::perms::owner_all);
        fuzz::writeBytes(contents / "Resources" / "Driver.pkg", "package");
        paths.config = fuzz::scratchFolder() / "config";
        return paths;
    }();
    return made;
}

// Answers null both for bytes that did not parse and for a key that is absent, so callers need not
// tell them apart. The pointer leads into the dictionary and is valid only while that lives.
const InfoValue* lookUp(const std::optional<InfoDictionary>& dictionary, const std::string& key) {
    if (!dictionary)
        return nullptr;
    auto found = dictionary->find(key);
    return found == dictionary->end() ? nullptr : &found->second;
}

// Two absent values are the same, while an absent and a present one differ. Comparing reals by
// their bits also sets 0.0 and -0.0 apart, and values of different types fall through to the
// variant's own comparison, which finds them unequal.
bool sameValue(const InfoValue* left, const InfoValue* right) {
    if (!left || !right)
        return left == right;
    // NaN is not equal to itself; the same bits are the same value here.
    const double* leftReal = std::get_if<double>(left);
    const double* rightReal = std::get_if<double>(right);
    if (leftReal && rightReal)
        return std::memcmp(leftReal, rightReal, sizeof(double)) == 0;
    return *left == *right;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Layout& paths = layout();
    const std::string_view bytes = fuzz::bytesOf(data, size);
    // The file must be written before mainBundle() is asked for the bundle below, or the checks
    // would compare this input with the previous one's information.
    fuzz::writeBytes(paths.info, bytes);

    LinuxSystem system(paths.executable, paths.applications, paths.config);
    std::optional<Bundle> bundle = system.mainBundle();
    // check() aborts when its condition is false, so the dereferences of `bundle` further down are
    // reached only when it holds a value.
    check(bundle.has_value(), "a bundle folder always opens, whatever its Info.plist holds");

    // The bundle holds exactly what the property-list reader makes of the same bytes.
    const std::optional<InfoDictionary> parsed = parsePropertyList(bytes);
    // Both sides go through sameValue, so a key that the parser does not yield must be missing
    // from the bundle too, and bytes that do not parse must leave all five keys without a value.
    for (const char* key : {"KALDERISModel", "KALDERISInstaller", "CFBundleIdentifier",
                            "CFBundleVersion", "CFBundleExecutable"}) {
        check(sameValue(bundle->infoValue(key), lookUp(parsed, key)),
              "the bundle reads its information as the property-list reader does");
    }

    const Identity identity = readIdentity(bundle, platform::unicodeLowerCased);
    const SelfCheckResult result = selfCheck(identity, bundle);
    const std::optional<std::string> identifier = bundle->identifier();
    const std::string* version = asText(bundle->infoValue("CFBundleVersion"));
    // The implication runs one way: a pass must satisfy each condition below, while a failure is
    // only held to the start of its message, not to a particular reason.
    if (result.passed) {
        check(std::find(supportedModels.begin(), supportedModels.end(), identity.model) !=
                  supportedModels.end(),
              "a passing self-check has a supported model");
        check(identifier == bundleIdentifier(identity, identity.installerMode),
              "a passing self-check has the identifier of its model and personality");
        check(version && *version == requiredBundleVersion,
              "a passing self-check has CFBundleVersion 2");
        // For the product "KALDERIS R460" in installer mode the line must be exactly "PASS
        // KALDERIS R460 installer".
        check(result.line == "PASS " + identity.product + " " +
                                 (identity.installerMode ? "installer" : "device-settings"),
              "a passing self-check prints its verdict");
    } else {
        check(result.line.starts_with("self-check failed: test "),
              "a failing self-check names the failed test");
    }

    // This bundle is the installed R460 tool when its identifier, version and executable fit.
    const std::string* executable = asText(bundle->infoValue("CFBundleExecutable"));
    // A fixed identity, whatever the input says, because the bundle lies under the R460 tool's
    // name; `identity` above varies with the input.
    const Identity r460 = identityOf("R460", false, platform::unicodeLowerCased);
    // `version` and `executable` are null when missing or not text, so each is tested before it is
    // dereferenced. With the right identifier and version, the executable "kalderis" gives true,
    // and "other" gives false.
    const bool expected = identifier == bundleIdentifier(r460, false) && version &&
                          *version == requiredBundleVersion && executable &&
                          *executable == "kalderis";
    const bool present = currentInstallPresent(system, r460);
    check(present == expected, "the installed-copy check follows the bundle information");
    const bool presentForIdentity = currentInstallPresent(system, identity);
    // An input that names another supported model must get false here even when the R460 copy is
    // present. The installer mode plays no part: an R460 identity in either mode must get the same
    // answer as `present`.
    check(presentForIdentity == (identity.model == "R460" && present),
          "the identity's model picks the installed copy, and no other model has one");
    return 0;
}
