#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kalderis::test {

// Writes `bytes` to `file`, making the folders above it, with the permission bits `mode`; throws
// when the file cannot be written.
void writeFile(const std::filesystem::path& file, const std::string& bytes, mode_t mode = 0644);
// The bytes of `file`; throws when it cannot be read.
std::string readFile(const std::filesystem::path& file);

} // namespace kalderis::test
