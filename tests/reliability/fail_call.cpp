// Preloaded into a program under test, makes chosen calls into the C library fail, so that the
// program meets a fault at exactly that call: KALDERIS_FAIL="renameat2:1:EINVAL,fsync:1:EIO"
// fails the first renameat2 with EINVAL and the first fsync with EIO; every other call goes
// through.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Fault {
    char name[16];
    int call;
    int error;
};

Fault faults[8];
int faultCount = -1;
std::atomic<int> renameat2Calls = 0;
std::atomic<int> renameatCalls = 0;
std::atomic<int> fsyncCalls = 0;

int errorNumber(const char* name) {
    if (std::strcmp(name, "EINVAL") == 0) {
        return EINVAL;
    }
    if (std::strcmp(name, "ENOSPC") == 0) {
        return ENOSPC;
    }
    return EIO;
}

void readFaults() {
    if (faultCount >= 0) {
        return;
    }
    faultCount = 0;
    const char* text = std::getenv("KALDERIS_FAIL");
    while (text != nullptr && *text != '\0' && faultCount < 8) {
        Fault& fault = faults[faultCount];
        char error[16] = {};
        if (std::sscanf(text, "%15[a-z0-9]:%d:%15[A-Z]", fault.name, &fault.call, error) != 3) {
            break;
        }
        fault.error = errorNumber(error);
        ++faultCount;
        text = std::strchr(text, ',');
        text = text != nullptr ? text + 1 : nullptr;
    }
}

// Whether call number `number` of `name` is to fail; errno is set when it is.
bool fails(const char* name, int number) {
    readFaults();
    for (int i = 0; i < faultCount; ++i) {
        if (std::strcmp(faults[i].name, name) == 0 && faults[i].call == number) {
            errno = faults[i].error;
            return true;
        }
    }
    return false;
}

template <typename Function> Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int renameat2(int from, const char* oldName, int to, const char* newName,
                         unsigned int flags) {
    if (fails("renameat2", ++renameat2Calls)) {
        return -1;
    }
    using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
    return next<Renameat2>("renameat2")(from, oldName, to, newName, flags);
}

extern "C" int renameat(int from, const char* oldName, int to, const char* newName) {
    if (fails("renameat", ++renameatCalls)) {
        return -1;
    }
    using Renameat = int (*)(int, const char*, int, const char*);
    return next<Renameat>("renameat")(from, oldName, to, newName);
}

extern "C" int fsync(int descriptor) {
    if (fails("fsync", ++fsyncCalls)) {
        return -1;
    }
    using Fsync = int (*)(int);
    return next<Fsync>("fsync")(descriptor);
}
