#pragma once

#include "pkginstaller/package.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace kalderis {

// An Ed25519 public key as its 32 raw bytes.
using PublicKey = std::array<unsigned char, 32>;

// A package's signature travels beside it as "<package>.sig": a short text naming the bundle, its
// size once unpacked and the SHA-512 of the package's bytes, signed as a whole. Checking it costs
// one small read, so a package is refused before anything is written, and the digest lets the
// unpacking pass itself prove that every byte it read was the signed one.
std::filesystem::path signatureFileOf(const std::filesystem::path& package);

// The signed description of `package`, when its signature file is there, well-formed and signed
// by `key`; nothing, and `error` filled, otherwise.
std::optional<PackageInfo> readSignature(const std::filesystem::path& package, const PublicKey& key,
                                         PackageError* error);

// Reads `package` whole, checks its entries as an installation would, and writes its signature
// file with the Ed25519 private key in `privateKeyPem` (PKCS #8 PEM, as `openssl genpkey` writes
// it). False, with a reason in `error`, when the package or the key is unusable.
bool signPackage(const std::filesystem::path& package, const std::filesystem::path& privateKeyPem,
                 std::string* error);

// Writes the signature file of `package` for the description `info`, as it stands, with the key
// in `privateKeyPem`.
bool writeSignature(const std::filesystem::path& package, const PackageInfo& info,
                    const std::filesystem::path& privateKeyPem, std::string* error);

// The raw public key of the private key in `privateKeyPem`.
std::optional<PublicKey> publicKeyOf(const std::filesystem::path& privateKeyPem,
                                     std::string* error);

// SHA-512, fed piece by piece.
class Sha512 {
  public:
    Sha512();
    ~Sha512();
    Sha512(const Sha512&) = delete;
    Sha512& operator=(const Sha512&) = delete;

    void add(const void* data, std::size_t size);
    Digest finish();

  private:
    struct Context;
    Context* context_;
};

} // namespace kalderis
