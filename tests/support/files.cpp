/*
 * Writes and reads whole files as raw bytes for the tests, turning failures into exceptions that
 * name the file.
 */
#include "support/files.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kalderis::test {

void writeFile(const std::filesystem::path& file, const std::string& bytes, mode_t mode) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << bytes;
    stream.close();
    // Checked after close, which flushes the buffer, so that a write failing only then is caught
    // too.
    if (!stream.good())
        throw std::runtime_error("cannot write " + file.string());
    // chmod sets the bits exactly; a mode given at creation would be cut by the umask.
    if (::chmod(file.c_str(), mode) != 0)
        throw std::runtime_error("cannot chmod " + file.string());
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream.good())
        throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

} // namespace kalderis::test
