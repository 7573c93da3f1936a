/*
 * Closes an owned descriptor when its owner ends, or just before move assignment takes over the
 * one of another owner.
 */
#include "handles/fd.h"

#include <unistd.h>

namespace kalderis::handles {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) {
            close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

} // namespace kalderis::handles
