/*
 * Builds the policy text that gives pkexec a worded consent dialog for one program, derives such
 * an action from a tool's bundle identifier, and replaces files in an open folder. The element
 * made by annotation ties a policy to its program: polkitPolicyText writes it and policyIsFor
 * searches for it, so both must go on using the same function. replaceFileIn knows nothing of
 * policies; it writes aside, flushes and renames, in that order.
 */
#include "pkginstaller/polkit_policy.h"

#include "handles/fd.h"
#include "texts/texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kalderis {
namespace {

constexpr std::string_view kIdentifierStart = "com.kalderis.";
constexpr std::string_view kToolEnd = ".center";
constexpr const char* kExecPath = "org.freedesktop.policykit.exec.path";

// Covers element text and attributes in double quotes. Apostrophes stay as they are, so the result
// does not fit an attribute in single quotes.
std::string escaped(std::string_view text) {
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

// An element in the first language, which polkit shows to anyone, then in English for a person
// whose locale asks for it.
std::string localized(std::string_view element, texts::TextId id, const std::string& path) {
    std::string lines;
    for (const auto& [language, attribute] : {std::pair{texts::Language::chinese, ""},
                                              {texts::Language::english, " xml:lang=\"en\""}}) {
        // Escaping comes after the path is filled in, so an ampersand in a folder's name cannot
        // break the XML.
        lines += "    <" + std::string(element) + attribute + ">" +
                 escaped(texts::worded(id, language, {{"path", path}})) + "</" +
                 std::string(element) + ">\n";
    }
    return lines;
}

// A change to this element's form would make policyIsFor miss policy files written earlier.
std::string annotation(const std::filesystem::path& program) {
    return std::string("<annotate key=\"") + kExecPath + "\">" + escaped(program.string()) +
           "</annotate>";
}

} // namespace

// Only the rule for an active session comes from the action; the other sessions are fixed to
// auth_admin.
std::string polkitPolicyText(const PolkitAction& action) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE policyconfig PUBLIC \"-//freedesktop//DTD PolicyKit Policy Configuration "
           "1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd\">\n"
           "<policyconfig>\n"
           "  <vendor>KALDERIS</vendor>\n"
           "  <action id=\"" +
           escaped(action.id) + "\">\n" +
           localized("description", action.description, action.path) +
           localized("message", action.message, action.path) +
           "    <defaults>\n"
           "      <allow_any>auth_admin</allow_any>\n"
           "      <allow_inactive>auth_admin</allow_inactive>\n"
           "      <allow_active>" +
           escaped(action.allowActive) +
           "</allow_active>\n"
           "    </defaults>\n"
           "    " +
           annotation(action.program) +
           "\n"
           "  </action>\n"
           "</policyconfig>\n";
}

std::optional<PolkitAction> removalAction(const std::filesystem::path& bundle,
                                          const std::string& identifier) {
    // The length test matters because both ends share a dot: "com.kalderis.center" passes the
    // first two tests with 19 characters, fewer than 13 + 7, and the subtraction below would wrap
    // round. With exactly 20 the model would be empty.
    if (!identifier.starts_with(kIdentifierStart) || !identifier.ends_with(kToolEnd) ||
        identifier.size() <= kIdentifierStart.size() + kToolEnd.size()) {
        return std::nullopt;
    }
    // For "com.kalderis.r460.center" this takes 24 - 13 - 7 = 4 characters from position 13,
    // "r460".
    const std::string model = identifier.substr(
        kIdentifierStart.size(), identifier.size() - kIdentifierStart.size() - kToolEnd.size());
    // The model becomes part of the action's id and so of its file name; this keeps out slashes,
    // further dots and capitals.
    for (const char c : model) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
            return std::nullopt;
        }
    }
    // Kept for a few minutes, as for any administrative task of the desktop: the person who
    // consented is not asked again when the first attempt fails for another reason.
    return PolkitAction{std::string(kIdentifierStart) + model + ".remove",
                        texts::TextId::removeConsentAction,
                        texts::TextId::removeConsentQuestion,
                        bundle.string(),
                        bundle / "Contents" / "MacOS" / KALDERIS_REMOVER_NAME,
                        "auth_admin_keep"};
}

// The id is used unchanged, so it must hold no slash.
std::string policyFileName(const PolkitAction& action) {
    return action.id + ".policy";
}

// The element's closing tag is part of the search, so a program whose path merely begins with this
// one does not match.
bool policyIsFor(std::string_view policy, const std::filesystem::path& program) {
    return policy.find(annotation(program)) != std::string_view::npos;
}

int replaceFileIn(int folder, const std::string& name, std::string_view bytes, mode_t mode) {
    const std::string partial = "." + name + ".partial";
    // Mode 0600 keeps others from reading the file until it is complete.
    handles::Fd file(openat(folder, partial.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file && errno == EEXIST) {
        // Left by a run that ended halfway; it is root's own, in root's folder.
        unlinkat(folder, partial.c_str(), 0);
        file = handles::Fd(openat(folder, partial.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    if (!file) {
        return errno;
    }
    int error = 0;
    // A short write goes on from where it stopped; an interrupted one leaves error at 0 and is
    // tried again.
    for (std::size_t done = 0; done < bytes.size() && error == 0;) {
        const ssize_t wrote = write(file.get(), bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno != EINTR) {
            error = errno;
        } else if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        }
    }
    // fchmod sets the mode exactly, whatever the umask. The flush must precede the rename, or a
    // crash could leave the name on a file without its bytes.
    if (error == 0 && (fchmod(file.get(), mode) != 0 || fsync(file.get()) != 0)) {
        error = errno;
    }
    // Closed by hand because a write error may surface only here; release keeps the descriptor
    // from being closed twice.
    if (error == 0 && close(file.release()) != 0) {
        error = errno;
    }
    // The rename swaps the file in one step, so a reader finds either the old content or the new.
    if (error == 0 && renameat(folder, partial.c_str(), folder, name.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlinkat(folder, partial.c_str(), 0);
        return error;
    }
    // The new name lives in the folder itself, which needs its own flush to survive a crash.
    return fsync(folder) == 0 ? 0 : errno;
}

} // namespace kalderis
