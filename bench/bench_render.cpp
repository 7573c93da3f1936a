// render() of the busiest screens, installer step 3 and the device tool's connection tab, in
// process and offscreen; and the memory after many renders, with the posted events and the
// deferred deletes processed between them as the event loop would.
#include "bench_fixture.h"
#include "support/temp_folder.h"

#include "desktop/app_delegate.h"
#include "desktop/surface.h"
#include "drawing/palette.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/preferences_file.h"
#include "platform/platform.h"
#include "platform/quiet_desktop.h"
#include "support/qt_notes.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace fs = std::filesystem;
using namespace kalderis;

namespace {

// A launched application on a bundle of its own, showing its busiest screen.
class BusiestScreen {
  public:
    explicit BusiestScreen(bool installer) {
        fs::path executable = bench::writeBundle(
            folder_ / (installer ? "KALDERIS R460 Installer.app" : "KALDERIS R460.app"), installer);
        fs::create_directories(folder_ / "Applications");
        system_ =
            std::make_unique<LinuxSystem>(executable, folder_ / "Applications", folder_ / "config");
        preferences_ = std::make_unique<PreferencesFile>(folder_ / "config" / "bench.plist");
        delegate_ = std::make_shared<AppDelegate>(
            readIdentity(system_->mainBundle(), platform::unicodeLowerCased), *system_, desktop_,
            *preferences_, std::vector<std::string>{executable.string()});
        delegate_->applicationDidFinishLaunching();
        AppState busiest = delegate_->state();
        if (installer)
            busiest.page = Step::installing;
        else
            busiest.tab = Tab::connection;
        delegate_->show(busiest);
        returnToEventLoop();
    }

    void render() { delegate_->render(); }
    qsizetype elements() const { return delegate_->surface()->elements().size(); }

    // What the event loop does between two clicks: it delivers the posted events, the repaint
    // among them, and deletes the elements that the last render detached. Outside a running loop
    // the deferred deletes must be asked for by name.
    static void returnToEventLoop() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

  private:
    test::TempFolder folder_{"kalderis-bench"};
    QuietDesktop desktop_;
    std::unique_ptr<LinuxSystem> system_;
    std::unique_ptr<PreferencesFile> preferences_;
    std::shared_ptr<AppDelegate> delegate_;
};

void renderOnly(benchmark::State& state, bool installer) {
    BusiestScreen screen(installer);
    for (auto _ : state) {
        screen.render();
        state.PauseTiming();
        BusiestScreen::returnToEventLoop();
        state.ResumeTiming();
    }
}

// A whole click as the user sees it: the rebuild, the repaint and the deletion of the old elements.
void renderPaintDelete(benchmark::State& state, bool installer) {
    BusiestScreen screen(installer);
    for (auto _ : state) {
        screen.render();
        BusiestScreen::returnToEventLoop();
    }
}

constexpr int soakRenders = 10'000;

void renderSoak(benchmark::State& state, bool installer) {
    for (auto _ : state) {
        BusiestScreen screen(installer);
        const qsizetype elementsPerScreen = screen.elements();
        const qsizetype widgetsBefore = QApplication::allWidgets().size();
        const long residentBefore = bench::residentKiB();
        for (int i = 0; i < soakRenders; ++i) {
            screen.render();
            BusiestScreen::returnToEventLoop();
        }
        state.counters["rss_growth_kib"] =
            static_cast<double>(bench::residentKiB() - residentBefore);
        state.counters["elements_per_screen"] = static_cast<double>(elementsPerScreen);
        state.counters["elements_after"] = static_cast<double>(screen.elements());
        state.counters["widgets_left_over"] =
            static_cast<double>(QApplication::allWidgets().size() - widgetsBefore);
    }
}

constexpr int repetitions = 9;

BENCHMARK_CAPTURE(renderOnly, installer_step_3, true)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(renderOnly, device_tab_1, false)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(renderPaintDelete, installer_step_3, true)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(renderPaintDelete, device_tab_1, false)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(renderSoak, installer_step_3, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(renderSoak, device_tab_1, false)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(test::dropQtNotes);
    benchmark::Initialize(&argc, argv);
    QApplication application(argc, argv);
    palette::applyLightAppearance(application);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
