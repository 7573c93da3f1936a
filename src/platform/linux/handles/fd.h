#pragma once

#include <utility>

namespace kalderis::handles {

// An open descriptor, closed with its owner.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int descriptor) : descriptor_(descriptor) {}
    Fd(Fd&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return descriptor_; }
    // Hands the descriptor over, for a close() whose answer counts.
    int release() { return std::exchange(descriptor_, -1); }
    explicit operator bool() const { return descriptor_ >= 0; }

  private:
    int descriptor_ = -1;
};

// Whether a file or folder opened by its path is reached through a symbolic link.
enum class Links { follow, refuse };

} // namespace kalderis::handles
