#pragma once

#include "platform/desktop.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kalderis::test {

// A desktop whose answers the test scripts and whose calls it can read back. Timers tick and
// main-thread work runs only when the test says so.
class FakeDesktop : public Desktop {
  public:
    struct FakeTimer : Timer {
        double seconds = 0;
        std::function<void()> tick;
        bool valid = true;
        void invalidate() override { valid = false; }
        bool isValid() const override { return valid; }
    };

    bool openURL(const std::string& url) override {
        openedURLs.push_back(url);
        if (onOpenURL)
            onOpenURL();
        return openAnswer;
    }
    void recycle(std::vector<std::filesystem::path> items, RecycleCompletion completion) override {
        recycled.insert(recycled.end(), items.begin(), items.end());
        recycleCompletion = std::move(completion);
    }
    bool openPrinterSettings() override {
        printerSettingsOpened += 1;
        return openAnswer;
    }
    int runAlert(const Alert& alert) override {
        alerts.push_back(alert);
        if (alertResponses.empty())
            return firstButtonResponse;
        int response = alertResponses.front();
        alertResponses.pop_front();
        return response;
    }
    std::unique_ptr<Timer> scheduleRepeatingTimer(double seconds,
                                                  std::function<void()> tick) override {
        auto timer = std::make_unique<FakeTimer>();
        timer->seconds = seconds;
        timer->tick = std::move(tick);
        timers.push_back(timer.get());
        return timer;
    }
    // From any thread, as the preference writer's answers come.
    void runOnMainThread(std::function<void()> work) override {
        std::lock_guard lock(mainThreadMutex_);
        mainThreadWork.push_back(std::move(work));
    }
    void terminate(int exitStatus) override { terminations.push_back(exitStatus); }

    // Runs the work handed to the main thread so far.
    void runMainThreadWork() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mainThreadMutex_);
                if (mainThreadWork.empty())
                    return;
                work = std::move(mainThreadWork.front());
                mainThreadWork.pop_front();
            }
            work();
        }
    }
    // Ticks every timer that is still valid, once.
    void tickTimers() {
        for (FakeTimer* timer : timers) {
            if (timer->valid)
                timer->tick();
        }
    }

    bool openAnswer = true;
    // Called at each open, to look at the application at that moment.
    std::function<void()> onOpenURL;
    std::deque<int> alertResponses;
    std::vector<std::string> openedURLs;
    int printerSettingsOpened = 0;
    std::vector<Alert> alerts;
    std::vector<std::filesystem::path> recycled;
    RecycleCompletion recycleCompletion;
    // Owned by the delegate that scheduled them; a test must not tick one after the delegate
    // replaced it.
    std::vector<FakeTimer*> timers;
    std::vector<int> terminations;

  private:
    std::mutex mainThreadMutex_;
    std::deque<std::function<void()>> mainThreadWork;
};

} // namespace kalderis::test
