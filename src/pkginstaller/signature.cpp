#include "pkginstaller/signature.h"
#include "texts/texts.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

namespace kalderis {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFirstLine = "KALDERIS package signature 1";
// A signature file is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMaxSignatureSize = 4096;
constexpr std::size_t kSignatureSize = 64;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, ContextFree>;

std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}

template <std::size_t N> bool fromHex(std::string_view text, std::array<unsigned char, N>* bytes) {
    if (text.size() != N * 2) {
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        unsigned value = 0;
        const char* begin = text.data() + i * 2;
        const auto [end, status] = std::from_chars(begin, begin + 2, value, 16);
        if (status != std::errc() || end != begin + 2) {
            return false;
        }
        (*bytes)[i] = static_cast<unsigned char>(value);
    }
    return true;
}

// The signed part of the signature file: every line before the signature itself.
std::string describe(const PackageInfo& info) {
    std::ostringstream text;
    text << kFirstLine << '\n'
         << "bundle " << info.bundleName << '\n'
         << "entries " << info.entryCount << '\n'
         << "bytes " << info.totalBytes << '\n'
         << "sha512 " << hex(info.sha512.data(), info.sha512.size()) << '\n';
    return text.str();
}

bool fail(PackageError* error, std::string detail) {
    if (error != nullptr) {
        *error = {std::string(texts::unsignedPackage), std::move(detail)};
    }
    return false;
}

// Reads a small regular file without blocking on a fifo or a device.
std::optional<std::string> readSmallFile(const fs::path& file, std::string* why) {
    const int descriptor = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        *why = file.string() + ": " + std::generic_category().message(errno);
        return std::nullopt;
    }
    struct stat status {};
    std::string content;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::size_t>(status.st_size) > kMaxSignatureSize) {
        close(descriptor);
        *why = file.string() + ": not a signature file";
        return std::nullopt;
    }
    content.resize(static_cast<std::size_t>(status.st_size));
    const ssize_t got = read(descriptor, content.data(), content.size());
    close(descriptor);
    if (got != static_cast<ssize_t>(content.size())) {
        *why = file.string() + ": short read";
        return std::nullopt;
    }
    return content;
}

bool verify(const PublicKey& publicKey, const std::string& message,
            const std::array<unsigned char, kSignatureSize>& signature) {
    const Key key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    const DigestContext context(EVP_MD_CTX_new());
    return key && context &&
           EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

Key readPrivateKey(const fs::path& file, std::string* error) {
    std::unique_ptr<FILE, int (*)(FILE*)> stream(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!stream) {
        *error = file.string() + ": " + std::generic_category().message(errno);
        return nullptr;
    }
    Key key(PEM_read_PrivateKey(stream.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        *error = file.string() + ": not an Ed25519 private key";
        return nullptr;
    }
    return key;
}

} // namespace

struct Sha512::Context {
    DigestContext digest{EVP_MD_CTX_new()};
};

Sha512::Sha512() : context_(new Context) {
    EVP_DigestInit_ex(context_->digest.get(), EVP_sha512(), nullptr);
}

Sha512::~Sha512() {
    delete context_;
}

void Sha512::add(const void* data, std::size_t size) {
    EVP_DigestUpdate(context_->digest.get(), data, size);
}

Digest Sha512::finish() {
    Digest digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_->digest.get(), digest.data(), &size);
    return digest;
}

fs::path signatureFileOf(const fs::path& package) {
    fs::path file = package;
    file += ".sig";
    return file;
}

std::optional<PackageInfo> readSignature(const fs::path& package, const PublicKey& key,
                                         PackageError* error) {
    const fs::path file = signatureFileOf(package);
    std::string why;
    const std::optional<std::string> content = readSmallFile(file, &why);
    if (!content) {
        fail(error, why);
        return std::nullopt;
    }
    const std::size_t signatureLine = content->rfind("ed25519 ");
    std::array<unsigned char, kSignatureSize> signature{};
    if (signatureLine == std::string::npos ||
        !fromHex(std::string_view(*content).substr(signatureLine + 8, kSignatureSize * 2),
                 &signature) ||
        content->size() != signatureLine + 8 + kSignatureSize * 2 + 1 || content->back() != '\n') {
        fail(error, file.string() + ": malformed");
        return std::nullopt;
    }
    const std::string signedPart = content->substr(0, signatureLine);
    if (!verify(key, signedPart, signature)) {
        fail(error, file.string() + ": the signature does not match the release key");
        return std::nullopt;
    }

    // Signed by the release key: read it back field by field, and require that it reads back to
    // exactly the signed text.
    std::istringstream lines(signedPart);
    std::string line;
    std::getline(lines, line);
    const auto field = [&](std::string_view name) {
        return std::getline(lines, line) && line.starts_with(name) ? line.substr(name.size())
                                                                   : std::string();
    };
    PackageInfo info;
    info.bundleName = field("bundle ");
    const std::string entries = field("entries ");
    const std::string bytes = field("bytes ");
    const std::string digest = field("sha512 ");
    std::from_chars(entries.data(), entries.data() + entries.size(), info.entryCount);
    std::from_chars(bytes.data(), bytes.data() + bytes.size(), info.totalBytes);
    if (!fromHex(digest, &info.sha512) || describe(info) != signedPart) {
        fail(error, file.string() + ": malformed");
        return std::nullopt;
    }
    return info;
}

bool signPackage(const fs::path& package, const fs::path& privateKeyPem, std::string* error) {
    PackageError packageError;
    const std::optional<PackageInfo> info = inspectPackage(package, &packageError);
    if (!info) {
        *error = packageError.message + " (" + packageError.detail + ")";
        return false;
    }
    return writeSignature(package, *info, privateKeyPem, error);
}

bool writeSignature(const fs::path& package, const PackageInfo& info, const fs::path& privateKeyPem,
                    std::string* error) {
    const Key key = readPrivateKey(privateKeyPem, error);
    if (!key) {
        return false;
    }
    const std::string message = describe(info);
    std::array<unsigned char, kSignatureSize> signature{};
    std::size_t size = signature.size();
    const DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        *error = "signing failed";
        return false;
    }
    const std::string content = message + "ed25519 " + hex(signature.data(), size) + "\n";
    const fs::path file = signatureFileOf(package);
    fs::path temporary = file;
    temporary += ".new";
    std::unique_ptr<FILE, int (*)(FILE*)> stream(std::fopen(temporary.c_str(), "wb"), &std::fclose);
    const bool written =
        stream && std::fwrite(content.data(), 1, content.size(), stream.get()) == content.size();
    if (!written || std::fclose(stream.release()) != 0 ||
        std::rename(temporary.c_str(), file.c_str()) != 0) {
        *error = file.string() + ": " + std::generic_category().message(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<PublicKey> publicKeyOf(const fs::path& privateKeyPem, std::string* error) {
    const Key key = readPrivateKey(privateKeyPem, error);
    PublicKey publicKey{};
    std::size_t size = publicKey.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &size) != 1 ||
        size != publicKey.size()) {
        if (error->empty()) {
            *error = "no public key";
        }
        return std::nullopt;
    }
    return publicKey;
}

} // namespace kalderis
