#include "platform/page_memory.h"

#include <new>

namespace kalderis {

// Plain memory from the heap; nothing is given back before the end.
PageMemory::PageMemory(std::size_t bytes) {
    if (bytes == 0)
        return;
    data_ = new (std::nothrow) unsigned char[bytes]();
    bytes_ = data_ ? bytes : 0;
}

PageMemory::~PageMemory() {
    delete[] data_;
}

void PageMemory::release(std::size_t end) {
    released_ = end < bytes_ ? end : bytes_;
}

} // namespace kalderis
