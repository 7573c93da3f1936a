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
    // The completion watch runs.
    bool watching = false;
    // The running tool is on its way to the Trash: a second move of the same bundle would only
    // contradict the first one's answer.
    bool removing = false;
    // Where the running tool lies, and the identifier its bundle carries, as found at launch.
    std::filesystem::path location{};
    std::optional<std::string> bundleIdentifier{};

    bool operator==(const AppState&) const = default;
};

} // namespace kalderis
