/*
 * Writes and reads the signed text that describes a package. Signing inspects the package, turns
 * the findings into text with describe(), signs that text with Ed25519 and renames the finished
 * file into place. Reading goes the other way: parse() splits the text, checks the values,
 * rebuilds the text with describe() and compares the two, and verify() then checks the signature
 * over the rebuilt text. Both directions rest on describe(), so its lines and the field table in
 * parse() must change together.
 */
#include "pkginstaller/signature.h"
#include "handles/small_file.h"
#include "pkginstaller/entry_check.h"
#include "pkginstaller/inspection.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

namespace kalderis {
namespace {

namespace fs = std::filesystem;

// Compared whole in parse(), so a file whose first line ends in another number is refused.
constexpr std::string_view kFirstLine = "KALDERIS package signature 2";
// A signature file is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMaxSignatureSize = 4096;
constexpr std::size_t kSignatureSize = 64;
using Signature = std::array<unsigned char, kSignatureSize>;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// Writes two digits per byte, high half first: 0x0f becomes "0f". The digits must stay lower-case,
// because fromHex() refuses capitals and parse() compares the rebuilt text with the original.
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

// Lower-case hexadecimal only: the same bytes written another way are another text.
template <std::size_t N> bool fromHex(std::string_view text, std::array<unsigned char, N>* bytes) {
    // Gives 0 to 15, or -1 for every other character, capitals included: 'c' is 99 - 97 + 10 = 12.
    const auto digit = [](char c) -> int {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    // The length must match exactly, 128 characters for a 64-byte digest, so the loop below cannot
    // read past the text.
    if (text.size() != N * 2) {
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        const int high = digit(text[i * 2]);
        const int low = digit(text[i * 2 + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        (*bytes)[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

// A decimal number as it is written once: digits only, no leading zero, no sign.
template <typename Number> bool fromDecimal(std::string_view text, Number* number) {
    // An empty text and a padded one such as "007" are refused, while "0" alone passes.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return false;
    }
    // A value too large for Number comes back with an error status, and a stray character as in
    // "12x" stops the scan before the end, so both are refused.
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), *number);
    return status == std::errc() && end == text.data() + text.size();
}

// The signed part of the signature file: every line before the signature itself.
std::string describe(const PackageInfo& info) {
    // The text must come out the same, byte for byte, when signing and when checking: a changed
    // label, order or line break would make existing signatures fail.
    return std::string(kFirstLine) + "\n" + "bundle " + info.bundleName + "\n" + "version " +
           info.release.version + "\n" + "serial " + std::to_string(info.release.serial) + "\n" +
           "size " + std::to_string(info.packageBytes) + "\n" + "archive " +
           std::to_string(info.archiveBytes) + "\n" + "entries " + std::to_string(info.entryCount) +
           "\n" + "bytes " + std::to_string(info.totalBytes) + "\n" + "sha512 " +
           hex(info.sha512.data(), info.sha512.size()) + "\n";
}

// Returns false in every case, so a caller can return its result directly, and accepts a null
// `error` from callers that want no reason.
bool fail(PackageError* error, std::string detail) {
    if (error != nullptr) {
        *error = {Problem::UnsignedPackage, {}, std::move(detail)};
    }
    return false;
}

bool verify(const PublicKey& publicKey, const std::string& message, const Signature& signature) {
    const Key key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    const DigestContext context(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing and takes the message in
    // a single call. Only 1 means a match; errors can be negative, so a plain truth test would
    // take them for success.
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
    // A PEM file can hold a key of another kind, such as RSA, which loads without error but cannot
    // make an Ed25519 signature.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        *error = file.string() + ": not an Ed25519 private key";
        return nullptr;
    }
    return key;
}

// signedPart is the text as describe() rebuilt it, without the closing signature line; it is what
// verify() checks.
struct Parsed {
    PackageInfo info;
    std::string signedPart;
    Signature signature{};
};

// The description and its signature, when `text` is exactly what writeSignature writes for them.
std::optional<Parsed> parse(std::string_view text) {
    // The size is tested here too because parseSignature() takes text of any length. Asking for a
    // final line break also refuses an empty text, which keeps size() - 1 below from wrapping
    // round.
    if (text.size() > kMaxSignatureSize || !text.ends_with('\n')) {
        return std::nullopt;
    }
    std::vector<std::string_view> lines;
    // The final line break is cut off first so that it does not yield an empty last line. A blank
    // line anywhere else counts as a line and so spoils the number or the labels.
    for (std::string_view rest = text.substr(0, text.size() - 1);;) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    // Entry n is the label of line n, in the order describe() writes them. The empty entry 0
    // stands for the first line, which is compared separately, so labels, lines and values share
    // one index.
    static constexpr std::array<std::string_view, 10> kFields = {
        "",         "bundle ",  "version ", "serial ", "size ",
        "archive ", "entries ", "bytes ",   "sha512 ", "ed25519 "};
    if (lines.size() != kFields.size() || lines[0] != kFirstLine) {
        return std::nullopt;
    }
    std::array<std::string_view, kFields.size()> values{};
    for (std::size_t i = 1; i < kFields.size(); ++i) {
        if (!lines[i].starts_with(kFields[i])) {
            return std::nullopt;
        }
        values[i] = lines[i].substr(kFields[i].size());
    }
    Parsed parsed;
    PackageInfo& info = parsed.info;
    info.bundleName = values[1];
    info.release.version = values[2];
    if (!isPlainBundleName(info.bundleName) || !isReleaseVersion(info.release.version) ||
        !fromDecimal(values[3], &info.release.serial) ||
        !fromDecimal(values[4], &info.packageBytes) ||
        !fromDecimal(values[5], &info.archiveBytes) || !fromDecimal(values[6], &info.entryCount) ||
        !fromDecimal(values[7], &info.totalBytes) || !fromHex(values[8], &info.sha512) ||
        !fromHex(values[9], &parsed.signature)) {
        return std::nullopt;
    }
    // Rebuilding from the parsed values ties the two together: what verify() checks is exactly
    // what the caller gets in `info`.
    parsed.signedPart = describe(info);
    // Read back, it must be the very text it came from.
    if (parsed.signedPart + "ed25519 " + hex(parsed.signature.data(), kSignatureSize) + "\n" !=
        text) {
        return std::nullopt;
    }
    // The receipt is the whole text, signature line included, so parseSignature() can read it
    // again.
    info.receipt = text;
    return parsed;
}

} // namespace

// Each part between dots must pass fromDecimal() and fit 64 bits. "1.0.0" passes; "1..0" and
// "1.0." leave an empty part and "1.02" has a leading zero, so they fail. Only digits and dots get
// through, so a version cannot add a line to the signed text.
bool isReleaseVersion(std::string_view version) {
    if (version.empty() || version.size() > 64) {
        return false;
    }
    for (std::string_view rest = version;;) {
        const std::size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        std::uint64_t ignored = 0;
        if (!fromDecimal(part, &ignored)) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        rest.remove_prefix(dot + 1);
    }
}

fs::path signatureFileOf(const fs::path& package) {
    fs::path file = package;
    // += joins the text without a separator, where /= would name a file inside the package path:
    // "a.pkg" gives "a.pkg.sig".
    file += ".sig";
    return file;
}

std::optional<PackageInfo> parseSignature(std::string_view text) {
    std::optional<Parsed> parsed = parse(text);
    return parsed ? std::optional<PackageInfo>(std::move(parsed->info)) : std::nullopt;
}

std::optional<PackageInfo> readSignature(const fs::path& package, const PublicKey& key,
                                         PackageError* error) {
    return readSignatureFile(signatureFileOf(package), key, error);
}

std::optional<PackageInfo> readSignatureFile(const fs::path& file, const PublicKey& key,
                                             PackageError* error) {
    const handles::SmallFile content =
        handles::readSmallFile(file, kMaxSignatureSize, handles::Links::follow);
    if (!content.bytes) {
        // These two errors are worded as a wrong kind of file; any other gets the system's own
        // message.
        fail(error, file.string() + ": " +
                        (content.error == EINVAL || content.error == EFBIG
                             ? std::string("not a signature file")
                             : std::generic_category().message(content.error)));
        return std::nullopt;
    }
    std::optional<Parsed> parsed = parse(*content.bytes);
    if (!parsed) {
        fail(error, file.string() + ": not a signature file of this installer's format");
        return std::nullopt;
    }
    // The description leaves this function only after this check; until then its values are merely
    // well-formed.
    if (!verify(key, parsed->signedPart, parsed->signature)) {
        fail(error, file.string() + ": the signature does not match the release key");
        return std::nullopt;
    }
    return std::move(parsed->info);
}

bool signPackage(const fs::path& package, const fs::path& privateKeyPem, const Release& release,
                 std::string* error) {
    // Refused before the package is read, since parse() would reject a finished file with such a
    // version.
    if (!isReleaseVersion(release.version)) {
        *error = "\"" + release.version + "\" is not a release version such as 1.0.0";
        return false;
    }
    PackageError packageError;
    std::optional<PackageInfo> info = inspectPackage(package, &packageError);
    if (!info) {
        // The signing tool is the release engineer's: its sentences stay in the first language.
        *error = packageError.message(texts::Language::chinese) + " (" + packageError.detail + ")";
        return false;
    }
    // The release comes from the caller and must be in place before writeSignature() builds the
    // signed text from `info`.
    info->release = release;
    return writeSignature(package, *info, privateKeyPem, error);
}

bool writeSignature(const fs::path& package, const PackageInfo& info, const fs::path& privateKeyPem,
                    std::string* error) {
    const Key key = readPrivateKey(privateKeyPem, error);
    if (!key) {
        return false;
    }
    const std::string message = describe(info);
    Signature signature{};
    // Goes in as the room available and comes back as the length written, which hex() then uses.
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
    // Written beside the final name and renamed over it, so a reader finds the old file or the
    // complete new one, not a part.
    std::unique_ptr<FILE, int (*)(FILE*)> stream(std::fopen(temporary.c_str(), "wb"), &std::fclose);
    const bool written =
        stream && std::fwrite(content.data(), 1, content.size(), stream.get()) == content.size();
    // fclose() flushes buffered bytes, so its failure counts as a failed write and must be known
    // before the rename. release() gives the stream up, or the deleter would close it a second
    // time.
    if (!written || std::fclose(stream.release()) != 0 ||
        std::rename(temporary.c_str(), file.c_str()) != 0) {
        *error = file.string() + ": " + std::generic_category().message(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace kalderis
