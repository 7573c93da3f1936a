#pragma once

#include "pkginstaller/package_info.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kalderis {

// An Ed25519 public key as its 32 raw bytes.
using PublicKey = std::array<unsigned char, 32>;

// A package's signature travels beside it as "<package>.sig": a short text naming the bundle, its
// release, the package's size, the size of its inflated stream, its entries and unpacked bytes
// and the SHA-512 of the package's bytes, signed as a whole. Checking it costs one small read, so
// a package is refused before anything is written; the sizes bound every read of the package,
// and the digest lets the unpacking pass itself prove that every byte it read was the signed one.
// There is exactly one way to write each description: every other text is refused.
std::filesystem::path signatureFileOf(const std::filesystem::path& package);

// The signed description of `package`, when its signature file is there, in its one exact form
// and signed by `key`; nothing, and `error` filled, otherwise.
std::optional<PackageInfo> readSignature(const std::filesystem::path& package, const PublicKey& key,
                                         PackageError* error);
// The same for the signature file `file` itself, wherever it lies.
std::optional<PackageInfo> readSignatureFile(const std::filesystem::path& file,
                                             const PublicKey& key, PackageError* error);

// The description that the signature text `text` holds, when it is in its one exact form; its
// signature is not checked (an installed copy's receipt is as trusted as the folder it is in).
std::optional<PackageInfo> parseSignature(std::string_view text);

// Reads `package` whole, checks its entries as an installation would, and writes its signature
// file for `release` with the Ed25519 private key in `privateKeyPem` (PKCS #8 PEM, as `openssl
// genpkey` writes it). False, with a reason in `error`, when the package or the key is unusable.
bool signPackage(const std::filesystem::path& package, const std::filesystem::path& privateKeyPem,
                 const Release& release, std::string* error);

// Writes the signature file of `package` for the description `info`, as it stands, with the key
// in `privateKeyPem`.
bool writeSignature(const std::filesystem::path& package, const PackageInfo& info,
                    const std::filesystem::path& privateKeyPem, std::string* error);

// Whether `version` is written as a release's version is: numbers without leading zeros,
// separated by single dots ("1.0.0").
bool isReleaseVersion(std::string_view version);

} // namespace kalderis
