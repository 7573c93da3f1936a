#pragma once

#include <QTest>

#include <chrono>
#include <functional>

namespace kalderis::test {

// Handles events until `done` holds or `timeout` passed; answers whether `done` holds.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QTest::qWait(10);
    return done();
}

} // namespace kalderis::test
