#pragma once

#include "texts/texts.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The polkit actions of the project: what the consent dialog says when pkexec runs one of its
// programs as root. polkit matches an action to the program by the program's absolute path.
namespace kalderis {

// The one folder polkit reads its actions from.
inline const std::filesystem::path polkitActionsFolder = "/usr/share/polkit-1/actions";

struct PolkitAction {
    std::string id;
    // What the consent dialog says, in every language of the catalogue; {path} is `path`.
    texts::TextId description;
    texts::TextId message;
    std::string path;
    std::filesystem::path program;
    // For a user of the active session: auth_admin asks every time, auth_admin_keep keeps the
    // consent for a few minutes.
    std::string allowActive = "auth_admin";
};

// The action file's text.
std::string polkitPolicyText(const PolkitAction& action);

// The action of the remover in the device settings tool at `bundle` whose bundle identifier is
// `identifier` ("com.kalderis.r460.center" gives "com.kalderis.r460.remove"); nothing for an
// identifier of any other form.
std::optional<PolkitAction> removalAction(const std::filesystem::path& bundle,
                                          const std::string& identifier);

// The action file's name in polkitActionsFolder.
std::string policyFileName(const PolkitAction& action);

// Whether `policy`, an action file's text, names `program` as the one it is for.
bool policyIsFor(std::string_view policy, const std::filesystem::path& program);

// Writes `bytes` as the file `name` of the open folder `folder`: into a new file beside it, made
// with O_EXCL and flushed, then renamed over `name`. 0, or the errno of the step that failed, the
// folder then as it was.
int replaceFileIn(int folder, const std::string& name, std::string_view bytes, mode_t mode);

} // namespace kalderis
