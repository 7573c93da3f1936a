#pragma once

#include "support/temp_folder.h"

#include <sys/types.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kalderis::test {

// A real X server (Xvfb) of the test's own, for what offscreen Qt cannot show: platform themes,
// window managers' views, screen readers. Ends with the object.
class XServer {
  public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Whether the server runs; when not, why() says what failed.
    bool running() const { return !display_.empty(); }
    const std::string& why() const { return why_; }
    // The DISPLAY value that reaches it, e.g. ":99".
    const std::string& display() const { return display_; }

  private:
    pid_t server_ = -1;
    std::string display_;
    std::string why_;
};

// A test on an X server of its own, with a home, a configuration and a runtime folder in a
// temporary folder; skipped when no server can be started.
class XServerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // The environment of a program started on the server: its display, Qt's X11 platform and the
    // folders above.
    std::map<std::string, std::string> sessionEnvironment() const;

    XServer server;
    TempFolder temp;
};

} // namespace kalderis::test
