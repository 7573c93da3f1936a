// The desktop services of a platform that has none: no display, nothing opened, nothing moved, no
// alert shown, no timer; the light appearance is Qt's own code, which any platform on Qt shares.
#include "platform/platform.h"

#include <QWidget>

#include <cstdio>

namespace kalderis::platform {
namespace {

class UnavailableDesktop : public Desktop {
  public:
    bool openURL(const std::string&) override { return false; }
    bool openPrinterSettings() override { return false; }
    void recycle(std::vector<std::filesystem::path> items, RecycleCompletion completion) override {
        completion(RecycleError{RecycleError::Reason::noTrashService,
                                items.empty() ? std::string() : items.front().filename().string()});
    }
    int runAlert(const Alert&) override { return firstButtonResponse; }
    std::unique_ptr<Timer> scheduleRepeatingTimer(double, std::function<void()>) override {
        return nullptr;
    }
    void runOnMainThread(std::function<void()>) override {}
    void terminate(int) override {}
};

class AloneInstance : public SingleInstance {
  public:
    bool anotherCopyRuns() const override { return false; }
    void onBroughtForward(std::function<void(const std::string&)>) override {}
};

} // namespace

bool prepareDesktopStart(const std::vector<std::string>&, const NoDisplay& noDisplay,
                         WithoutDisplay) {
    std::fprintf(stderr, "%s: no display can be reached (this build's platform is the dummy); %s\n",
                 noDisplay.program.c_str(), noDisplay.advice.c_str());
    return false;
}

void bringForward(QWidget& window, const std::string&) {
    window.show();
}

std::unique_ptr<Desktop> makeDesktop(System&) {
    return std::make_unique<UnavailableDesktop>();
}

std::unique_ptr<SingleInstance> makeSingleInstance(const std::string&,
                                                   const std::filesystem::path&) {
    return std::make_unique<AloneInstance>();
}

} // namespace kalderis::platform
