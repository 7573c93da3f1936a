// Replays saved fuzzer inputs without libFuzzer: every file in the folders given runs through
// LLVMFuzzerTestOneInput in its own child process, so that a crash, a failed check or a leak
// report fails that input alone and the rest still run. Exit status 0 only when all passed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsIn(const std::vector<fs::path>& folders) {
    std::vector<fs::path> files;
    for (const fs::path& folder : folders) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Runs one input in a child; true when the child ended normally with status 0.
bool replay(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(stream),
                            std::istreambuf_iterator<char>()};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        // exit, not _exit: the harness's scratch folder goes, and a leak checker gets its turn.
        std::exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    if (WIFSIGNALED(status)) {
        std::printf("FAILED %s: signal %d\n", file.c_str(), WTERMSIG(status));
        return false;
    }
    if (WEXITSTATUS(status) != 0) {
        std::printf("FAILED %s: exit status %d\n", file.c_str(), WEXITSTATUS(status));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER...\n", argv[0]);
        return 2;
    }
    const std::vector<fs::path> files = inputsIn({argv + 1, argv + argc});
    int passed = 0;
    int failed = 0;
    for (const fs::path& file : files)
        ++(replay(file) ? passed : failed);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
