// A package is installed only as it was signed: unsigned, wrongly signed and damaged packages are
// refused, and nothing of them stays behind.
#include "package_fixtures.h"
#include "pkginstaller/entry_check.h"
#include "pkginstaller/package.h"
#include "pkginstaller/release_key.h"
#include "pkginstaller/signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <string_view>

namespace kalderis {
namespace {

namespace fs = std::filesystem;
using pkgtest::kBundleName;
using pkgtest::snapshot;
using ::testing::HasSubstr;

const std::string kUnsigned = "安装包没有有效的签名，已拒绝安装。";
const std::string kCorrupt = "安装包已损坏或不完整。";

// Writes an Ed25519 key that is not the build's.
void writeOtherKey(const fs::path& file) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    ASSERT_NE(key, nullptr);
    FILE* stream = std::fopen(file.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(PEM_write_PrivateKey(stream, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    std::fclose(stream);
    EVP_PKEY_free(key);
}

class IntegrityTest : public ::testing::Test, protected pkgtest::PackageFolders {
  protected:
    void SetUp() override {
        pkgtest::writeBundle(source, "2");
        // Incompressible data puts stored blocks into the deflate stream beside compressed ones.
        test::writeFile(source / kBundleName / "Contents/Resources/noise.bin",
                        pkgtest::randomBytes(96 * 1024, 460));
        pkgtest::packFolder(source, kBundleName, package);
        pkgtest::writeBundle(target, "1");
    }

    std::string signature() const { return test::readFile(signatureFileOf(package)); }

    void flipBit(std::size_t offset) const {
        std::string bytes = test::readFile(package);
        ASSERT_LT(offset, bytes.size());
        bytes[offset] = static_cast<char>(bytes[offset] ^ 0x10);
        test::writeFile(package, bytes);
    }
};

TEST_F(IntegrityTest, TheSignatureDescribesThePackageAndAGoodOneInstalls) {
    PackageError error;
    const auto info = pkgtest::readSigned(package, &error);

    ASSERT_TRUE(info) << error.detail;
    EXPECT_EQ(info->bundleName, kBundleName);
    EXPECT_THAT(signature(), ::testing::StartsWith("KALDERIS package signature 2\nbundle " +
                                                   kBundleName + "\n"));
    const InstallResult result = pkgtest::install(package, target);
    ASSERT_TRUE(result.success) << result.error.detail;
    EXPECT_EQ(snapshot(target), snapshot(source));
}

struct SignatureRow {
    const char* name;
    std::function<void(IntegrityTest&)> spoil;
};

// A package whose signature is missing, damaged or made with another key is refused before
// anything is written.
TEST_F(IntegrityTest, AnUnsignedOrWronglySignedPackageIsRefusedBeforeAnythingIsWritten) {
    const std::string good = signature();
    const fs::path sig = signatureFileOf(package);
    const std::vector<SignatureRow> rows = {
        {"no signature file", [&](IntegrityTest&) { fs::remove(sig); }},
        {"signed with another key",
         [&](IntegrityTest&) {
             writeOtherKey(temp / "other.pem");
             std::string why;
             const auto info = inspectPackage(package, nullptr);
             ASSERT_TRUE(info);
             ASSERT_TRUE(writeSignature(package, *info, temp / "other.pem", &why)) << why;
         }},
        {"a digit of the digest changed",
         [&](IntegrityTest&) {
             std::string text = good;
             const std::size_t digit = text.find("sha512 ") + 7;
             text[digit] = text[digit] == '0' ? '1' : '0';
             test::writeFile(sig, text);
         }},
        {"the size claimed larger",
         [&](IntegrityTest&) {
             std::string text = good;
             text.insert(text.find("bytes ") + 6, "9");
             test::writeFile(sig, text);
         }},
        {"cut short", [&](IntegrityTest&) { test::writeFile(sig, good.substr(0, 150)); }},
        {"empty", [&](IntegrityTest&) { test::writeFile(sig, ""); }},
        {"a fifo",
         [&](IntegrityTest&) {
             fs::remove(sig);
             ASSERT_EQ(mkfifo(sig.c_str(), 0644), 0);
         }},
        {"a folder",
         [&](IntegrityTest&) {
             fs::remove(sig);
             fs::create_directory(sig);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(sig);
        test::writeFile(sig, good);
        row.spoil(*this);
        const pkgtest::Tree before = snapshot(target);

        const InstallResult result = pkgtest::install(package, target);

        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error.message(), kUnsigned);
        EXPECT_FALSE(result.error.detail.empty());
        EXPECT_EQ(snapshot(target), before);
    }
}

struct DamageRow {
    const char* name;
    // Where the bit flips, from the package's size.
    std::size_t (*offset)(std::size_t size);
};

// Bits flipped in the deflate stream, the gzip checksum or the length. Each damaged package is
// tried with the signature of the good one, and signed again as it is, when only the stream's own
// checks can tell.
TEST_F(IntegrityTest, ADamagedPackageIsRefusedAndTheOlderCopyStaysAsItWas) {
    const std::string good = test::readFile(package);
    const std::string goodSignature = signature();
    const std::vector<DamageRow> rows = {
        {"deflate stream, near the start", [](std::size_t) -> std::size_t { return 40; }},
        {"deflate stream, in the middle", [](std::size_t size) { return size / 2; }},
        {"deflate stream, near the end", [](std::size_t size) { return size - 40; }},
        {"gzip checksum", [](std::size_t size) { return size - 7; }},
        {"gzip length", [](std::size_t size) { return size - 3; }},
    };
    for (const auto& row : rows) {
        for (const bool signedAgain : {false, true}) {
            SCOPED_TRACE(::testing::Message() << row.name << (signedAgain ? ", signed again" : ""));
            test::writeFile(package, good);
            test::writeFile(signatureFileOf(package), goodSignature);
            flipBit(row.offset(good.size()));
            if (signedAgain) {
                pkgtest::sign(package);
            }
            const pkgtest::Tree before = snapshot(temp.path());

            const InstallResult result = pkgtest::install(package, target);

            EXPECT_FALSE(result.success);
            EXPECT_EQ(result.error.message(), kCorrupt) << result.error.detail;
            EXPECT_EQ(snapshot(temp.path()), before);
        }
    }
}

TEST_F(IntegrityTest, BytesAfterTheCompressedStreamAreRefused) {
    test::writeFile(package, test::readFile(package) + std::string(512, '\0'));
    pkgtest::sign(package);
    const pkgtest::Tree before = snapshot(temp.path());

    const InstallResult result = pkgtest::install(package, target);

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.message(), kCorrupt);
    EXPECT_EQ(snapshot(temp.path()), before);
}

// A package that unpacks to more than its signature says, like a decompression bomb, is stopped
// at the first entry that goes beyond it, before that entry's data is written.
TEST_F(IntegrityTest, APackageLargerThanItsSignatureSaysIsStoppedBeforeItsDataIsWritten) {
    std::vector<pkgtest::Entry> entries = pkgtest::bundleEntries();
    entries.push_back({.path = kBundleName + "/Contents/Resources/zeros",
                       .content = std::string(32 << 20, '\0')});
    pkgtest::writePackage(package, entries);
    ASSERT_LT(fs::file_size(package), 1u << 20) << "the package is meant to be small";
    auto info = pkgtest::readSigned(package, nullptr);
    ASSERT_TRUE(info);
    info->totalBytes = 1024;
    const pkgtest::Tree before = snapshot(temp.path());
    std::atomic<std::uint64_t> written = 0;

    const InstallResult result = installPackage(package, target, *info, {.written = &written});

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.message(), kCorrupt);
    EXPECT_LT(written.load(), 1024u);
    EXPECT_EQ(snapshot(temp.path()), before);
}

std::string inflated(const std::string& package);

// Content the signature does not cover is found out only at the end of the stream: until then it
// may make no more than the signed package would. An entry far deeper than any bundle is refused
// at its header; folders that entries need without naming them count as entries; either way
// nothing is left in the target.
TEST_F(IntegrityTest, UnsignedContentMakesNoMoreThanTheSignedPackageWould) {
    std::vector<pkgtest::Entry> deep = pkgtest::bundleEntries();
    std::string path = kBundleName + "/Contents";
    for (int level = 0; level < 1500; ++level)
        path += "/d";
    deep.push_back({.path = path + "/file", .content = "x"});
    // Fewer entries than the signed package, but 40 folders that no entry names.
    std::vector<pkgtest::Entry> hidden = {pkgtest::bundleEntries().front()};
    std::string folders = kBundleName + "/Contents";
    for (int level = 0; level < 40; ++level)
        folders += "/h";
    hidden.push_back({.path = folders + "/file", .content = "x"});
    struct Row {
        const char* name;
        std::vector<pkgtest::Entry> entries;
        std::string sentence;
        // Where it was stopped: at the entry that went beyond the signature.
        std::string detail;
    };
    for (const Row& row :
         {Row{"1,500 folders deep", deep, "安装包中含有不安全的内容，已拒绝安装。", "deeper"},
          Row{"folders that no entry names", hidden, kCorrupt, "differs from its signature"}}) {
        SCOPED_TRACE(row.name);
        pkgtest::writePackage(package, pkgtest::bundleEntries());
        const auto signedInfo = pkgtest::readSigned(package, nullptr);
        ASSERT_TRUE(signedInfo);
        pkgtest::writePackage(package, row.entries);
        PackageInfo claimed = *signedInfo;
        claimed.packageBytes = fs::file_size(package);
        claimed.archiveBytes = inflated(test::readFile(package)).size();
        claimed.totalBytes = 1 << 20;
        const pkgtest::Tree before = snapshot(temp.path());

        const InstallResult result = installPackage(package, target, claimed);

        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error.message(), row.sentence);
        EXPECT_THAT(result.error.detail, HasSubstr(row.detail));
        EXPECT_EQ(snapshot(temp.path()), before) << "nothing left behind";
    }
}

// The tar stream of a gzip-compressed package.
std::string inflated(const std::string& package) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
    std::string out;
    std::string buffer(1 << 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(package.data()));
    stream.avail_in = static_cast<uInt>(package.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer.data(), buffer.size() - stream.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    inflateEnd(&stream);
    return out;
}

// `tar` followed by `zeros` zero bytes, as one gzip stream.
std::string compressedWithZeros(const std::string& tar, std::size_t zeros) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out;
    std::string buffer(1 << 16, '\0');
    const std::string zeroBlock(1 << 20, '\0');
    const auto feed = [&](std::string_view input, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream.avail_in = static_cast<uInt>(input.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.data(), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0 || stream.avail_in != 0);
    };
    feed(tar, Z_NO_FLUSH);
    for (std::size_t left = zeros; left > 0; left -= std::min(left, zeroBlock.size())) {
        feed(std::string_view(zeroBlock).substr(0, std::min(left, zeroBlock.size())), Z_NO_FLUSH);
    }
    feed({}, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// The genuine package with 64 MiB of zeros after its tar stream, inside the same gzip stream and
// signed as it is but for the size of the inflated stream: reading stops as soon as that size is
// passed, long before the zeros end, and Cancel is heard there too.
TEST_F(IntegrityTest, WorkAfterTheArchivesEndStopsAtTheSignedSize) {
    auto genuine = pkgtest::readSigned(package, nullptr);
    ASSERT_TRUE(genuine);
    test::writeFile(package, compressedWithZeros(inflated(test::readFile(package)), 64 << 20));
    auto info = inspectPackage(package, nullptr);
    ASSERT_TRUE(info);
    ASSERT_GT(info->archiveBytes, genuine->archiveBytes + (60 << 20));
    info->archiveBytes = genuine->archiveBytes;
    const pkgtest::Tree before = snapshot(temp.path());

    const InstallResult result = installPackage(package, target, *info);

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.message(), kCorrupt);
    EXPECT_THAT(result.error.detail, HasSubstr("past its signed size"));
    // At most one buffer of the inflater past the signed size.
    EXPECT_LE(result.bytesInflated, genuine->archiveBytes + (256 << 10));
    EXPECT_EQ(snapshot(temp.path()), before);

    std::atomic<bool> cancel = true;
    const InstallResult cancelled = installPackage(package, target, *info, {.cancel = &cancel});
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.bytesInflated, 0u);
    EXPECT_EQ(snapshot(temp.path()), before);
}

// A package file that is not the size its signature gives is refused before it is read at all.
TEST_F(IntegrityTest, APackageOfAnotherSizeThanSignedIsNotRead) {
    auto info = pkgtest::readSigned(package, nullptr);
    ASSERT_TRUE(info);
    test::writeFile(package, test::readFile(package) + std::string(4096, '\0'));
    const pkgtest::Tree before = snapshot(temp.path());

    const InstallResult result = installPackage(package, target, *info);

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.message(), kCorrupt);
    EXPECT_EQ(result.bytesInflated, 0u);
    EXPECT_EQ(snapshot(temp.path()), before);
}

struct FormRow {
    const char* name;
    // Rewrites the good signature file; a row that changes the signed part signs it again.
    std::function<std::string(const std::string& signedPart, const std::string& whole)> rewrite;
};

// There is one way to write a signature file. The same description written another way, even
// when it is signed as it stands, is refused: a signature that differs from the released one in
// any byte must not install.
TEST_F(IntegrityTest, TheSignatureFileIsReadOnlyInItsOneExactForm) {
    const std::string good = signature();
    const std::string signedPart = good.substr(0, good.find("ed25519 "));
    const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const auto upper = [](std::string text) {
        for (char& c : text) {
            c = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        return text;
    };
    const auto resigned = [](const std::string& part) { return pkgtest::signatureText(part); };
    const std::vector<FormRow> rows = {
        {"the signature in capitals",
         [&](const std::string& part, const std::string& whole) {
             return part + upper(whole.substr(part.size()));
         }},
        {"the digest in capitals",
         [&](const std::string& part, const std::string&) {
             const std::size_t at = part.find("sha512 ") + 7;
             return resigned(part.substr(0, at) + upper(part.substr(at)));
         }},
        {"a second line break at the end",
         [](const std::string&, const std::string& whole) { return whole + "\n"; }},
        {"no line break at the end",
         [](const std::string&, const std::string& whole) {
             return whole.substr(0, whole.size() - 1);
         }},
        {"carriage returns",
         [&](const std::string& part, const std::string&) {
             std::string crlf;
             for (const char c : part) {
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             }
             return resigned(crlf);
         }},
        {"two fields swapped",
         [&](const std::string& part, const std::string&) {
             const std::size_t entries = part.find("entries ");
             const std::size_t bytes = part.find("bytes ");
             const std::size_t end = part.find('\n', bytes) + 1;
             return resigned(part.substr(0, entries) + part.substr(bytes, end - bytes) +
                             part.substr(entries, bytes - entries) + part.substr(end));
         }},
        {"a leading zero",
         [&](const std::string& part, const std::string&) {
             return resigned(replaced(part, "serial ", "serial 0"));
         }},
        {"a plus sign",
         [&](const std::string& part, const std::string&) {
             return resigned(replaced(part, "entries ", "entries +"));
         }},
        {"a space at the end of a line",
         [&](const std::string& part, const std::string&) {
             return resigned(replaced(part, "\nversion", " \nversion"));
         }},
        {"a version with a leading zero",
         [&](const std::string& part, const std::string&) {
             return resigned(replaced(part, "version 1.0.0", "version 1.00.0"));
         }},
        {"a field of its own", [&](const std::string& part,
                                   const std::string&) { return resigned(part + "note hello\n"); }},
        {"the first format, without release and sizes",
         [&](const std::string& part, const std::string&) {
             std::string old = replaced(part, "signature 2", "signature 1");
             for (const char* field : {"version ", "serial ", "size ", "archive "}) {
                 const std::size_t at = old.find(field);
                 old.erase(at, old.find('\n', at) + 1 - at);
             }
             return resigned(old);
         }},
    };
    const fs::path sig = signatureFileOf(package);
    const pkgtest::Tree before = snapshot(target);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = row.rewrite(signedPart, good);
        ASSERT_NE(text, good);
        test::writeFile(sig, text);

        const InstallResult result = pkgtest::install(package, target);

        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error.message(), kUnsigned) << result.error.detail;
        EXPECT_EQ(snapshot(target), before);
    }
    test::writeFile(sig, good);
    EXPECT_TRUE(pkgtest::install(package, target).success) << "the good file installs";
}

struct DestinationRow {
    const char* name;
    std::function<void(const fs::path& destination)> make;
};

// Only an earlier copy of the bundle is ever replaced; whatever else stands at its place stays.
TEST_F(IntegrityTest, SomethingThatIsNoBundleAtTheDestinationIsNeverReplaced) {
    fs::remove_all(target / kBundleName);
    const std::vector<DestinationRow> rows = {
        {"a file", [](const fs::path& d) { test::writeFile(d, "the user's notes"); }},
        {"a link to a folder", [&](const fs::path& d) { fs::create_directory_symlink(source, d); }},
        {"a dangling link", [](const fs::path& d) { fs::create_symlink("nowhere", d); }},
        {"a fifo", [](const fs::path& d) { ASSERT_EQ(mkfifo(d.c_str(), 0644), 0); }},
        {"a folder that is no bundle",
         [](const fs::path& d) { test::writeFile(d / "photo.jpg", "jpeg"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path destination = target / kBundleName;
        fs::remove_all(destination);
        row.make(destination);
        const pkgtest::Tree before = snapshot(temp.path());

        const InstallResult result = pkgtest::install(package, target);

        EXPECT_FALSE(result.success);
        EXPECT_THAT(result.error.message(), HasSubstr("不是应用程序"));
        EXPECT_THAT(result.error.message(), HasSubstr(destination.string()));
        EXPECT_EQ(snapshot(temp.path()), before);
    }
}

TEST_F(IntegrityTest, NamesWithControlCharactersAreRefused) {
    for (const std::string name : {"KALDERIS\nR460.app", "KALDERIS\x1b[2JR460.app"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isPlainBundleName(name));
        pkgtest::writePackage(package, pkgtest::bundleEntries(name));
        auto info = pkgtest::readSigned(package, nullptr);
        ASSERT_TRUE(info);
        info->bundleName = name;
        const pkgtest::Tree before = snapshot(temp.path());

        const InstallResult result = installPackage(package, target, *info);

        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error.message(), "安装包中含有不安全的内容，已拒绝安装。");
        EXPECT_EQ(snapshot(temp.path()), before);
    }
    std::vector<pkgtest::Entry> entries = pkgtest::bundleEntries();
    entries.push_back({.path = kBundleName + "/Contents/Resources/bell\a.txt"});
    PackageError error;
    pkgtest::writePackage(package, entries);
    EXPECT_FALSE(inspectPackage(package, &error));
    EXPECT_THAT(error.detail, HasSubstr("control character"));
}

} // namespace
} // namespace kalderis
