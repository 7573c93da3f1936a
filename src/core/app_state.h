#pragma once

#include "core/identity.h"
#include "texts/texts.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kalderis {

// The installer's five steps, in the order they are shown.
enum class Step : std::uint8_t { welcome, connection, confirm, installing, done };
// The connection choices, in the order of their stored values 0, 1 and 2.
enum class Connection : std::uint8_t { usb, network, later };
// The device settings tool's tabs, in the order of their segments.
enum class Tab : std::uint8_t { device, connection, software };

namespace detail {
template <typename Choice> constexpr std::optional<Choice> within(std::int64_t value, Choice last) {
    if (value < 0 || value > static_cast<std::int64_t>(last))
        return std::nullopt;
    return static_cast<Choice>(value);
}
} // namespace detail

// A number from the store or the command line as a step, a connection or a tab; nothing when it
// names none. Only these turn a number into one.
constexpr std::optional<Step> stepFrom(std::int64_t value) {
    return detail::within(value, Step::done);
}
constexpr std::optional<Connection> connectionFrom(std::int64_t value) {
    return detail::within(value, Connection::later);
}
constexpr std::optional<Tab> tabFrom(std::int64_t value) {
    return detail::within(value, Tab::software);
}

// The position of a step, a connection or a tab: its stored value and its index on the screens.
template <typename Choice> constexpr std::size_t indexOf(Choice choice) {
    return static_cast<std::size_t>(choice);
}

// The number of a question the loop asked of the world: every effect that is answered carries
// one, and its answer brings it back. 0 is no question.
using Question = std::uint64_t;

// The questions whose answers still count, by number; a slot holds 0 when no answer of its kind
// would count. A later action that makes a question moot empties its slot or asks anew, so a late
// answer cannot overwrite what the person chose meanwhile.
struct OpenQuestions {
    // The number given to the last question asked.
    Question last = 0;
    // The Save button's store: moot once another connection or tab is chosen, or saved again.
    Question save = 0;
    // The store that ends an installation: moot once another connection is chosen.
    Question choice = 0;
    // Opening the package: moot once the copy appeared or the package is opened again.
    Question package = 0;
    // The check of the copy that Install asked for: moot once Install is pressed again or the
    // step is left.
    Question install = 0;
    // The completion watch that runs, which its ticks' checks carry; 0 when none runs.
    Question watch = 0;

    bool operator==(const OpenQuestions&) const = default;
};

// Everything that decides what the window shows and what an action does, as a plain value: the
// screens are drawn from it alone, and update() is its only writer.
struct AppState {
    Identity identity{};
    Step page = Step::welcome;
    Connection connection = Connection::later;
    Tab tab = Tab::device;
    // One status or error line, worded by the catalogue when it is drawn.
    texts::Message message{};
    bool startedWithoutCurrentInstall = false;
    bool alreadyInstalled = false;
    // The running tool is on its way to the Trash: a second move of the same bundle would only
    // contradict the first one's answer.
    bool removing = false;
    // Where the running tool lies, and the identifier its bundle carries, as found at launch.
    std::filesystem::path location{};
    std::optional<std::string> bundleIdentifier{};
    // The loop's own bookkeeping, never drawn.
    OpenQuestions questions{};

    bool operator==(const AppState&) const = default;
};

} // namespace kalderis
