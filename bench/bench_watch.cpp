// One tick of the completion watch, currentInstallPresent on a present copy, against the bare
// system calls that the check needs; and the memory after many ticks.
#include "bench_fixture.h"
#include "support/temp_folder.h"

#include "core/installed_copy.h"
#include "platform/linux/linux_system.h"

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kalderis;

namespace {

// A current device settings tool installed into an applications folder of its own.
struct InstalledCopy {
    // Members are initialised in the order they are declared, and each path builds on the one
    // above it, so this order must stay. Destruction runs backwards, which leaves the folder until
    // last.
    test::TempFolder folder{"kalderis-bench"};
    fs::path applications = folder / "Applications";
    fs::path bundle = applications / "KALDERIS R460.app";
    // The system gets an executable path inside an installer bundle that this struct does not
    // write; only the device tool's bundle is laid out, by the constructor body, once all members
    // exist.
    LinuxSystem system{folder / "KALDERIS R460 Installer.app" / "Contents" / "MacOS" / "kalderis",
                       applications, folder / "config"};
    Identity identity = identityOf("R460", true, nullptr);

    InstalledCopy() { bench::writeBundle(bundle, false); }
};

// A missing key or a value of another type counts as a mismatch, and the whole string must be
// equal.
bool hasText(plist_t root, const char* key, const char* expected) {
    plist_t node = plist_dict_get_item(root, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return false;
    return std::strcmp(plist_get_string_ptr(node, nullptr), expected) == 0;
}

// The floor: stat the bundle folder, read and parse Info.plist, access() the executable.
bool bareCheck(const std::string& bundle) {
    struct stat status {};
    if (::stat(bundle.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    int fd = ::open((bundle + "/Contents/Info.plist").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One read takes at most 16384 bytes, so the floor presumes an Info.plist that fits in them.
    char bytes[16384];
    ssize_t size = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    if (size <= 0)
        return false;
    plist_t root = nullptr;
    plist_from_xml(bytes, static_cast<uint32_t>(size), &root);
    if (!root)
        return false;
    bool matches = hasText(root, "CFBundleIdentifier", "com.kalderis.r460.center") &&
                   hasText(root, "CFBundleVersion", "2");
    // Copied out of the tree because the string pointer belongs to the node and ends with
    // plist_free. It stays empty when the key is missing or not a string, which fails the last
    // check.
    std::string executable;
    if (plist_t name = plist_dict_get_item(root, "CFBundleExecutable");
        name && plist_get_node_type(name) == PLIST_STRING)
        executable = bundle + "/Contents/MacOS/" + plist_get_string_ptr(name, nullptr);
    plist_free(root);
    return matches && !executable.empty() && ::access(executable.c_str(), X_OK) == 0;
}

void floorCheck(benchmark::State& state) {
    InstalledCopy copy;
    // Converted before the loop so that the timing covers the check alone.
    const std::string bundle = copy.bundle.string();
    for (auto _ : state) {
        bool present = bareCheck(bundle);
        benchmark::DoNotOptimize(present);
        // A check that gives up early would look faster than a full one, so a miss marks the run
        // as an error instead of passing as a good time.
        if (!present)
            state.SkipWithError("the floor does not find the copy");
    }
}

// Has the same shape as floorCheck, so the difference between the two times is what
// currentInstallPresent costs above the bare calls.
void tick(benchmark::State& state) {
    InstalledCopy copy;
    for (auto _ : state) {
        bool present = currentInstallPresent(copy.system, copy.identity);
        benchmark::DoNotOptimize(present);
        if (!present)
            state.SkipWithError("the tick does not find the copy");
    }
}

// Enough calls to make a small leak visible: 100 bytes lost per tick would add up to about 9766
// KiB.
constexpr int soakTicks = 100'000;

void tickSoak(benchmark::State& state) {
    InstalledCopy copy;
    for (auto _ : state) {
        // This first call comes before the memory sample, so that what is allocated once on first
        // use does not count as growth.
        bool allPresent = currentInstallPresent(copy.system, copy.identity);
        const long residentBefore = bench::residentKiB();
        // The call stands left of && so that it still runs after a miss; the other way round, one
        // miss would skip all the remaining ticks.
        for (int i = 0; i < soakTicks; ++i)
            allPresent = currentInstallPresent(copy.system, copy.identity) && allPresent;
        state.counters["rss_growth_kib"] =
            static_cast<double>(bench::residentKiB() - residentBefore);
        state.counters["all_present"] = allPresent ? 1 : 0;
    }
}

constexpr int repetitions = 9;

BENCHMARK(floorCheck)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(tick)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
// The loop body is already a full soak, so one iteration is fixed rather than left to the library
// to choose.
BENCHMARK(tickSoak)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
