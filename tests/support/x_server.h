#pragma once

#include <sys/types.h>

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

} // namespace kalderis::test
