/*
 * Lays out a small application bundle on disk for the benchmarks to run against, and samples the
 * process's resident memory for their growth counters. The two functions share no state.
 */
#include "bench_fixture.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace kalderis::bench {
namespace fs = std::filesystem;

fs::path writeBundle(const fs::path& location, bool installer) {
    // Folders that already exist are accepted and the plist below is overwritten, so the same
    // location can be laid out again.
    fs::create_directories(location / "Contents" / "MacOS");
    fs::create_directories(location / "Contents" / "Resources");
    fs::copy_file(installer ? KALDERIS_INSTALLER_INFO : KALDERIS_DEVICE_INFO,
                  location / "Contents" / "Info.plist", fs::copy_options::overwrite_existing);
    fs::path executable = location / "Contents" / "MacOS" / "kalderis";
    // The temporary stream closes at the end of this statement, so the file exists when its
    // permissions are set next.
    std::ofstream(executable) << "#!/bin/sh\n";
    fs::permissions(executable, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    if (installer)
        std::ofstream(location / "Contents" / "Resources" / "Driver.pkg") << "package";
    return executable;
}

long residentKiB() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        // The counts are in pages, the resident set second. An unopened or unreadable file gives
        // 0.
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    // With 4096-byte pages the factor is 4, so 2500 resident pages give 10000 KiB.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace kalderis::bench
