#pragma once

#include <cstddef>

namespace kalderis {

// Memory of whole pages, zeroed, whose beginning can be given back to the system piece by piece
// while the rest stays in use: a picture whose rows are let go once encoded.
class PageMemory {
  public:
    // `bytes` of memory; none (a null data()) when the system has none to give.
    explicit PageMemory(std::size_t bytes);
    ~PageMemory();
    PageMemory(const PageMemory&) = delete;
    PageMemory& operator=(const PageMemory&) = delete;

    unsigned char* data() const { return data_; }
    // Gives back the whole pages before `end`; what they held is gone.
    void release(std::size_t end);

  private:
    unsigned char* data_ = nullptr;
    std::size_t bytes_ = 0;
    std::size_t released_ = 0;
};

} // namespace kalderis
