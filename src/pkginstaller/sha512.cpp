/*
 * Computes a SHA-512 digest piece by piece through OpenSSL: the constructor opens the context,
 * add() feeds it and finish() closes it, all three sharing one failure flag.
 */
#include "pkginstaller/sha512.h"

#include <openssl/evp.h>

namespace kalderis {

void Sha512::ContextFree::operator()(EVP_MD_CTX* context) const {
    EVP_MD_CTX_free(context);
}

Sha512::Sha512() : context_(EVP_MD_CTX_new()) {
    failed_ = !context_ || EVP_DigestInit_ex(context_.get(), EVP_sha512(), nullptr) != 1;
}

void Sha512::add(const void* data, std::size_t size) {
    // Once failed_ is set the library is not called again, so a null context never reaches it.
    failed_ = failed_ || EVP_DigestUpdate(context_.get(), data, size) != 1;
}

std::optional<Digest> Sha512::finish() {
    Digest digest{};
    unsigned int size = 0;
    if (failed_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1 ||
        size != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

} // namespace kalderis
