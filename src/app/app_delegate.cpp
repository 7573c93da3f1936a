/*
 * Carries out the navigation, preference and window actions. Handlers that change state set the
 * fields first and call render() last, so the rebuilt content shows the new values. close() and
 * about() go straight to the desktop and leave that state alone.
 */
#include "app/app_delegate.h"

#include "screens/surface.h"

#include <QMainWindow>

#include <algorithm>

namespace kalderis {

AppDelegate::AppDelegate(Identity identity, System& system, Desktop& desktop,
                         Preferences& preferences, std::vector<std::string> arguments)
    : identity_(std::move(identity)), system_(system), desktop_(desktop), preferences_(preferences),
      arguments_(std::move(arguments)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::next() {
    // The cap makes a call on page 2 redraw the same page.
    page = std::min<std::int64_t>(page + 1, 2);
    render();
}

void AppDelegate::previous() {
    page = std::max<std::int64_t>(page - 1, 0);
    render();
}

void AppDelegate::selectConnection(std::int64_t tag) {
    connection = tag;
    // An earlier save result would not describe the new choice.
    message.clear();
    render();
}

void AppDelegate::selectTab(std::int64_t selectedSegment) {
    tab = selectedSegment;
    message.clear();
    render();
}

void AppDelegate::save() {
    // A write the system refused must not be reported as saved.
    bool saved = preferences_.setInteger(connection, connectionChoiceKey);
    message = saved ? "连接偏好已保存。" : "无法保存连接偏好。";
    render();
}

void AppDelegate::close() {
    desktop_.terminate(0);
}

void AppDelegate::about() {
    desktop_.runAlert({identity_.product, "设备软件\n版本 1.0.0", {}, true});
}

} // namespace kalderis
