#pragma once

#include "core/actions.h"
#include "core/app_state.h"
#include "core/effects.h"

#include <vector>

namespace kalderis {

// The state after an action, and what it asks of the world, in order.
struct Update {
    AppState state;
    std::vector<Effect> effects;
};

// Every change of the application: a pure function of the state and the action, with no I/O.
// What it needs of the system it asks as effects, whose answers come back as actions.
Update update(AppState state, const Action& action);

} // namespace kalderis
