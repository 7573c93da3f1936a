#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

namespace kalderis {

using Digest = std::array<unsigned char, 64>;

// SHA-512, fed piece by piece. A failure of the library makes finish() answer nothing.
class Sha512 {
  public:
    Sha512();

    void add(const void* data, std::size_t size);
    std::optional<Digest> finish();

  private:
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const;
    };

    std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
    bool failed_ = false;
};

} // namespace kalderis
