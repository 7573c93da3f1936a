#pragma once

#include "core/app_state.h"
#include "platform/desktop.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

// What reaches update(): what the user does, named as the actions of the application, and every
// answer of the platform to an effect, named by what happened and carrying the number of the
// question it answers.
namespace kalderis::action {

struct Next {
    bool operator==(const Next&) const = default;
};
struct Previous {
    bool operator==(const Previous&) const = default;
};
struct SelectConnection {
    Connection connection = Connection::later;
    bool operator==(const SelectConnection&) const = default;
};
struct SelectTab {
    Tab tab = Tab::device;
    bool operator==(const SelectTab&) const = default;
};
struct Save {
    bool operator==(const Save&) const = default;
};
struct Close {
    bool operator==(const Close&) const = default;
};
struct About {
    bool operator==(const About&) const = default;
};
struct StartPackage {
    bool operator==(const StartPackage&) const = default;
};
struct OpenPackage {
    bool operator==(const OpenPackage&) const = default;
};
// A tick of the completion watch.
struct CheckInstalled {
    bool operator==(const CheckInstalled&) const = default;
};
struct OpenInstalled {
    bool operator==(const OpenInstalled&) const = default;
};
struct OpenSettings {
    bool operator==(const OpenSettings&) const = default;
};
struct Uninstall {
    bool operator==(const Uninstall&) const = default;
};

// The application starts, on the step that --preview-step asks for when it names one.
struct Launch {
    std::optional<Step> previewStep;
    bool operator==(const Launch&) const = default;
};
// What launch found: the stored connection, when it names one, and the running tool's place and
// identifier.
struct Launched {
    std::optional<Connection> storedConnection;
    std::filesystem::path location;
    std::optional<std::string> bundleIdentifier;
    Question question = 0;
    bool operator==(const Launched&) const = default;
};
// Why the installed copy was checked: Install was pressed, or the watch ticked.
enum class CopyCheck : std::uint8_t { beforeInstall, whileWaiting };
struct CopyChecked {
    CopyCheck when = CopyCheck::beforeInstall;
    bool present = false;
    Question question = 0;
    bool operator==(const CopyChecked&) const = default;
};
// The answer to the Save button's write.
struct Saved {
    bool saved = false;
    Question question = 0;
    bool operator==(const Saved&) const = default;
};
// The answer to the write that ends an installation.
struct ChoiceStored {
    bool stored = false;
    Question question = 0;
    bool operator==(const ChoiceStored&) const = default;
};
struct PackageOpened {
    bool opened = false;
    Question question = 0;
    bool operator==(const PackageOpened&) const = default;
};
struct InstalledOpened {
    bool opened = false;
    Question question = 0;
    bool operator==(const InstalledOpened&) const = default;
};
struct PrinterSettingsOpened {
    bool opened = false;
    Question question = 0;
    bool operator==(const PrinterSettingsOpened&) const = default;
};
// Which alert was answered, so that only a question's answer leads anywhere.
enum class AlertKind : std::uint8_t { about, printSettings, uninstallQuestion, trashFailed };
struct AlertAnswered {
    AlertKind kind = AlertKind::about;
    int response = firstButtonResponse;
    Question question = 0;
    bool operator==(const AlertAnswered&) const = default;
};
// The move to the Trash ended; nothing when it succeeded.
struct TrashAnswered {
    std::optional<RecycleError> error;
    Question question = 0;
    bool operator==(const TrashAnswered&) const = default;
};

} // namespace kalderis::action

namespace kalderis {

using Action =
    std::variant<action::Next, action::Previous, action::SelectConnection, action::SelectTab,
                 action::Save, action::Close, action::About, action::StartPackage,
                 action::OpenPackage, action::CheckInstalled, action::OpenInstalled,
                 action::OpenSettings, action::Uninstall, action::Launch, action::Launched,
                 action::CopyChecked, action::Saved, action::ChoiceStored, action::PackageOpened,
                 action::InstalledOpened, action::PrinterSettingsOpened, action::AlertAnswered,
                 action::TrashAnswered>;

} // namespace kalderis
