#include "platform/page_memory.h"

#include <algorithm>

#include <sys/mman.h>
#include <unistd.h>

namespace kalderis {

// Anonymous memory is mapped untouched: a page takes room only once it is written, and
// MADV_DONTNEED gives it back at once.
PageMemory::PageMemory(std::size_t bytes) {
    void* memory = bytes > 0 ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                             : MAP_FAILED;
    if (memory == MAP_FAILED)
        return;
    data_ = static_cast<unsigned char*>(memory);
    bytes_ = bytes;
}

PageMemory::~PageMemory() {
    if (data_)
        ::munmap(data_, bytes_);
}

void PageMemory::release(std::size_t end) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t until = std::min(end, bytes_) / page * page;
    if (data_ && until > released_) {
        ::madvise(data_ + released_, until - released_, MADV_DONTNEED);
        released_ = until;
    }
}

} // namespace kalderis
