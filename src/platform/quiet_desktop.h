#pragma once

#include "platform/desktop.h"

namespace kalderis {

// A desktop that does nothing, for programs that only draw the screens: the screen gallery and
// the benchmarks.
class QuietDesktop : public Desktop {
  public:
    bool openURL(const std::string&) override { return true; }
    bool openPrinterSettings() override { return true; }
    void recycle(std::vector<std::filesystem::path>, RecycleCompletion) override {}
    int runAlert(const Alert&) override { return firstButtonResponse; }
    std::unique_ptr<Timer> scheduleRepeatingTimer(double, std::function<void()>) override {
        return nullptr;
    }
    void runOnMainThread(std::function<void()>) override {}
    void terminate(int) override {}
};

} // namespace kalderis
