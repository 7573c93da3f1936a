#pragma once

// What the harnesses share: a scratch folder per process, whole-file reads and writes, folder
// snapshots and the check that turns a broken promise into a crash the fuzzer reports.

#include "support/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

namespace kalderis::fuzz {

namespace fs = std::filesystem;

// Stops the run on a broken promise, so that libFuzzer saves the input and the replay fails.
inline void check(bool condition, const char* promise) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", promise);
        std::abort();
    }
}

// A folder under the temporary folder, made once per process and removed when the process ends.
inline const fs::path& scratchFolder() {
    static const test::TempFolder folder("kalderis-fuzz-" + std::to_string(::getpid()));
    return folder.path();
}

inline std::string_view bytesOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline void writeBytes(const fs::path& file, std::string_view bytes) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(stream.good(), "the harness can write its input file");
}

inline std::string readBytes(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Everything below `root` by relative path: type, permission bits, size and bytes of a file, target
// of a link. Links are not followed.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        struct stat status {};
        if (::lstat(it->path().c_str(), &status) != 0)
            continue;
        std::string entry = std::to_string(status.st_mode);
        if (S_ISREG(status.st_mode))
            entry.append(":").append(readBytes(it->path()));
        else if (S_ISLNK(status.st_mode))
            entry.append(">").append(fs::read_symlink(it->path(), error).string());
        tree[it->path().lexically_relative(root).string()] = entry;
    }
    return tree;
}

} // namespace kalderis::fuzz
