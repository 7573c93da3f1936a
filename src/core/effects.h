#pragma once

#include "core/actions.h"
#include "platform/desktop.h"

#include <filesystem>
#include <variant>

// What update() asks of the world, as values: the effect runner of the desktop carries each out
// and answers with the action named beside it. An effect that is answered carries the number of
// its question, and the answer brings the same number back.
namespace kalderis::effect {

// Reads what the application starts from: the stored connection, the running tool's place and
// identifier; answers Launched.
struct FindLaunchState {
    Question question = 0;
    bool operator==(const FindLaunchState&) const = default;
};
// Answers CopyChecked with the same `when`.
struct CheckCopy {
    action::CopyCheck when = action::CopyCheck::beforeInstall;
    Question question = 0;
    bool operator==(const CheckCopy&) const = default;
};
// Hands the bundle's Driver.pkg to the system's package installer; answers PackageOpened.
struct OpenPackage {
    Question question = 0;
    bool operator==(const OpenPackage&) const = default;
};
// Opens the installed device settings tool; answers InstalledOpened.
struct OpenInstalledCopy {
    Question question = 0;
    bool operator==(const OpenInstalledCopy&) const = default;
};
// Opens the system's printer settings; answers PrinterSettingsOpened.
struct OpenPrinterSettings {
    Question question = 0;
    bool operator==(const OpenPrinterSettings&) const = default;
};
// Writes the connection under "connectionChoice"; answers Saved for the Save button, else
// ChoiceStored.
enum class StoreFor : std::uint8_t { saveButton, installation };
struct StorePreference {
    Connection connection = Connection::later;
    StoreFor reason = StoreFor::saveButton;
    Question question = 0;
    bool operator==(const StorePreference&) const = default;
};
// Starts the completion watch, replacing a running one; each tick is CheckInstalled.
struct StartWatch {
    bool operator==(const StartWatch&) const = default;
};
struct StopWatch {
    bool operator==(const StopWatch&) const = default;
};
// Moves the item to the Trash; answers TrashAnswered.
struct Recycle {
    std::filesystem::path item;
    Question question = 0;
    bool operator==(const Recycle&) const = default;
};
// Shows the alert; answers AlertAnswered with its kind.
struct ShowAlert {
    Alert alert;
    action::AlertKind kind = action::AlertKind::about;
    Question question = 0;
    bool operator==(const ShowAlert&) const = default;
};
// Ends the application with the status.
struct Terminate {
    int status = 0;
    // Waits until a screen reader has heard what the window says now, for a bounded time.
    bool afterSpeech = false;
    bool operator==(const Terminate&) const = default;
};

} // namespace kalderis::effect

namespace kalderis {

using Effect = std::variant<effect::FindLaunchState, effect::CheckCopy, effect::OpenPackage,
                            effect::OpenInstalledCopy, effect::OpenPrinterSettings,
                            effect::StorePreference, effect::StartWatch, effect::StopWatch,
                            effect::Recycle, effect::ShowAlert, effect::Terminate>;

} // namespace kalderis
