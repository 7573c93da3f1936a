#pragma once

#include "colours/colours.h"
#include "core/actions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalderis {

// A place on the window's 780 × 510 point surface, from its top-left corner.
struct Frame {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Frame&) const = default;
};

enum class ElementKind {
    label,
    button,
    // One radio button for each choice, 39 points apart, the chosen one `selected`.
    radioGroup,
    // A row of equal segments, the chosen one `selected`.
    segmentedControl,
    // The printer drawing.
    picture,
    // A bar that runs without an end.
    progress,
};

// What the element is to a screen reader.
enum class Role {
    text,
    heading,
    // A label of the step strip; `current` marks the step shown.
    step,
    // A status or error line, read out the moment it appears.
    notification,
    button,
    radioGroup,
    pageTabList,
    image,
    progressBar,
};

// One thing on a screen. Its key names it across renders: the same control on the next screen
// has the same key.
struct Element {
    ElementKind kind = ElementKind::label;
    std::string key;
    // A label's text or a button's title.
    std::string text;
    Frame frame;
    // The font size in points and its weight.
    double size = 14;
    Weight weight = Weight::regular;
    Rgba colour = ink;
    // What pressing a button sends.
    std::optional<Action> action;
    // The button that Return presses.
    bool primary = false;
    // The radio buttons' or the segments' titles, what choosing each sends, and the index of the
    // chosen one.
    std::vector<std::string> choices;
    std::vector<Action> choiceActions;
    std::int64_t selected = -1;
    Role role = Role::text;
    // The name a screen reader says; the text when empty.
    std::string accessibleName;
    bool current = false;

    bool operator==(const Element&) const = default;
};

} // namespace kalderis
