/*
 * Builds bundles on disk, turns them or hand-made entry lists into signed packages, runs the
 * installer on them and records folder trees for comparison. Both packers, packFolder() and
 * writePackage(), stream through PackageWriter, close it and then call sign(), because the
 * signature describes the finished bytes. install() goes the other way: readSigned() yields the
 * description that installPackage() needs. Setup failures are thrown, while a refused package
 * comes back as a value, so a test can tell the two apart.
 */
#include "package_fixtures.h"

#include "pkginstaller/release_key.h"
#include "pkginstaller/signature.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace kalderis::pkgtest {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// A fixed time, so that packages built from the same entries are alike.
constexpr time_t kEntryTime = 1700000000;

void require(bool ok, const std::string& what) {
    if (!ok) {
        throw std::runtime_error(what);
    }
}

// libarchive's codes fall as things get worse: ARCHIVE_WARN is -20, ARCHIVE_FAILED -25,
// ARCHIVE_FATAL -30. So a warning passes and a failure throws.
void requireArchive(archive* a, int status, const std::string& what) {
    if (status < ARCHIVE_WARN) {
        const char* text = archive_error_string(a);
        throw std::runtime_error(what + ": " + (text != nullptr ? text : "unknown error"));
    }
}

// A gzip-compressed pax tar being written to `package`.
class PackageWriter {
  public:
    // Format and filter have to be chosen before the file is opened. Restricted pax adds extended
    // headers only to entries that plain ustar cannot describe, such as one with a Chinese name.
    explicit PackageWriter(const fs::path& package) : archive_(archive_write_new()) {
        require(archive_ != nullptr, "archive_write_new");
        requireArchive(archive_, archive_write_set_format_pax_restricted(archive_), "pax format");
        requireArchive(archive_, archive_write_add_filter_gzip(archive_), "gzip filter");
        requireArchive(archive_, archive_write_open_filename(archive_, package.c_str()),
                       "open " + package.string());
    }
    // Frees the handle also when an exception cut the writing short. A failure while finishing the
    // file goes unreported here, which is why the packers call close() first.
    ~PackageWriter() { archive_write_free(archive_); }
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;

    // The entry must already carry its size: libarchive takes no more body bytes than the header
    // announced, so a header that says too little shows up as a short count. Links, folders and
    // empty files stop after the header.
    void add(archive_entry* entry, const std::string& content) {
        requireArchive(archive_, archive_write_header(archive_, entry), "write header");
        if (!content.empty()) {
            const auto written = archive_write_data(archive_, content.data(), content.size());
            require(written == static_cast<la_ssize_t>(content.size()), "write data");
        }
    }

    void close() { requireArchive(archive_, archive_write_close(archive_), "close package"); }

  private:
    archive* archive_;
};

// The SHA-512 of a regular file's bytes; zeros for anything else, which no stream can match.
Digest digestOf(const fs::path& file) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait. With it the open returns,
    // and the S_ISREG test below turns the FIFO away, as it does a folder.
    const int descriptor = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (descriptor >= 0) {
            close(descriptor);
        }
        return {};
    }
    Sha512 hash;
    std::vector<char> buffer(64 * 1024);
    for (ssize_t got; (got = read(descriptor, buffer.data(), buffer.size())) > 0;) {
        hash.add(buffer.data(), static_cast<std::size_t>(got));
    }
    close(descriptor);
    return hash.finish().value_or(Digest{});
}

std::string octal(mode_t mode) {
    std::ostringstream text;
    text << std::oct << (mode & 07777);
    return text.str();
}

} // namespace

// The paths come from the header's initialisers, `temp` first because it is declared first.
// `package` is not created: a test writes it, or finds it missing.
PackageFolders::PackageFolders() {
    fs::create_directories(source);
    fs::create_directories(target);
}

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

// `version` goes into the plist, the script, the library and the text file, so the trees of two
// versions differ. The links cannot be created twice, so a second call for the same folder throws.
fs::path writeBundle(const fs::path& parent, const std::string& version, const std::string& name) {
    const fs::path bundle = parent / name;
    const fs::path contents = bundle / "Contents";
    writeFile(contents / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleExecutable</key><string>KALDERIS</string>"
              "<key>CFBundleVersion</key><string>" +
                  version + "</string></dict></plist>\n");
    writeFile(contents / "MacOS" / "KALDERIS", "#!/bin/sh\necho " + version + "\n", 0755);
    const fs::path framework = contents / "Frameworks" / "KalderisUI.framework";
    writeFile(framework / "Versions" / "A" / "KalderisUI", "library " + version, 0755);
    // Both links are relative and resolve inside the framework: KalderisUI leads to
    // Versions/Current/KalderisUI, and Current to A. The library is written first because creating
    // a link makes no parent folders.
    fs::create_directory_symlink("A", framework / "Versions" / "Current");
    fs::create_symlink("Versions/Current/KalderisUI", framework / "KalderisUI");
    writeFile(contents / "Resources" / "zh_CN.lproj" / "说明.txt", "版本 " + version);
    writeFile(contents / "Resources" / "printer.png", std::string(3000, '\x89'));
    return bundle;
}

void packFolder(const fs::path& parent, const std::string& name, const fs::path& package,
                const Release& release) {
    PackageWriter writer(package);
    archive* disk = archive_read_disk_new();
    require(disk != nullptr, "archive_read_disk_new");
    // Links are archived as links; following them would store the library's bytes again under a
    // second name.
    archive_read_disk_set_symlink_physical(disk);
    requireArchive(disk, archive_read_disk_open(disk, (parent / name).c_str()), "open folder");
    for (;;) {
        archive_entry* entry = archive_entry_new();
        const int status = archive_read_next_header2(disk, entry);
        if (status == ARCHIVE_EOF) {
            archive_entry_free(entry);
            break;
        }
        requireArchive(disk, status, "read folder");
        // The disk reader enters a folder only when told to while that folder is the current
        // entry; without this the package would hold the top folder alone.
        archive_read_disk_descend(disk);
        const fs::path onDisk = archive_entry_sourcepath(entry);
        // With the parent /t/source, the file /t/source/KALDERIS R460.app/Contents/Info.plist is
        // stored as KALDERIS R460.app/Contents/Info.plist.
        archive_entry_copy_pathname(entry, onDisk.lexically_relative(parent).c_str());
        const bool regular = archive_entry_filetype(entry) == AE_IFREG;
        writer.add(entry, regular ? readFile(onDisk) : std::string());
        archive_entry_free(entry);
    }
    archive_read_free(disk);
    writer.close();
    sign(package, release);
}

void writePackage(const fs::path& package, const std::vector<Entry>& entries) {
    PackageWriter writer(package);
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_copy_pathname(entry, item.path.c_str());
        archive_entry_set_perm(entry, item.mode);
        archive_entry_set_uid(entry, item.owner);
        archive_entry_set_gid(entry, item.owner);
        archive_entry_set_mtime(entry, kEntryTime, 0);
        switch (item.type) {
        case EntryType::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
            break;
        case EntryType::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case EntryType::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_copy_symlink(entry, item.link.c_str());
            break;
        case EntryType::Hardlink:
            // libarchive has no file type for hard links: a regular entry that is given a hard
            // link target becomes one, here without a size or a body.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_copy_hardlink(entry, item.link.c_str());
            break;
        case EntryType::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        case EntryType::CharDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        }
        writer.add(entry, item.type == EntryType::File ? item.content : std::string());
        archive_entry_free(entry);
    }
    writer.close();
    sign(package);
}

void sign(const fs::path& package, const Release& release) {
    std::string error;
    // When signPackage() succeeds, the work ends here. Otherwise the rest writes a description by
    // hand, and `error` is used again for writeSignature()'s own failure.
    if (kalderis::signPackage(package, KALDERIS_SIGNING_KEY, release, &error)) {
        return;
    }
    std::error_code unsized;
    // The error_code overload keeps a missing package from throwing; its size is then recorded as
    // 0, and digestOf() gives zeros.
    const std::uintmax_t size = fs::file_size(package, unsized);
    PackageInfo roomy;
    roomy.bundleName = kBundleName;
    roomy.entryCount = 10000;
    roomy.totalBytes = 16 * 1024 * 1024;
    roomy.packageBytes = unsized ? 0 : size;
    roomy.archiveBytes = 64 * 1024 * 1024;
    roomy.sha512 = digestOf(package);
    roomy.release = release;
    require(writeSignature(package, roomy, KALDERIS_SIGNING_KEY, &error), "sign: " + error);
}

std::string signatureText(const std::string& signedPart) {
    FILE* stream = std::fopen(KALDERIS_SIGNING_KEY, "rb");
    require(stream != nullptr, "open the signing key");
    EVP_PKEY* key = PEM_read_PrivateKey(stream, nullptr, nullptr, nullptr);
    std::fclose(stream);
    require(key != nullptr, "read the signing key");
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    // Ed25519 does its own hashing, so the digest argument is null and the text is signed in one
    // call. `size` goes in as the buffer's capacity and comes back as the length written, which
    // must be 64.
    const bool signedOk = context != nullptr &&
                          EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                          EVP_DigestSign(context, signature, &size,
                                         reinterpret_cast<const unsigned char*>(signedPart.data()),
                                         signedPart.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    require(signedOk && size == sizeof signature, "sign the text");
    std::string text = signedPart + "ed25519 ";
    // High half first: 0xa7 becomes "a7", so 64 bytes give 128 digits.
    for (const unsigned char byte : signature) {
        text += "0123456789abcdef"[byte >> 4];
        text += "0123456789abcdef"[byte & 0xf];
    }
    return text + "\n";
}

// kReleaseKey has to match the key file that sign() uses, or the packages made here would be
// refused.
std::optional<PackageInfo> readSigned(const fs::path& package, PackageError* error) {
    return readSignature(package, kReleaseKey, error);
}

InstallResult install(const fs::path& package, const fs::path& target,
                      const InstallControl& control) {
    InstallResult result;
    const std::optional<PackageInfo> info = readSigned(package, &result.error);
    return info ? installPackage(package, target, *info, control) : result;
}

std::vector<Entry> bundleEntries(const std::string& name) {
    return {
        {.path = name + "/Contents/Info.plist", .content = "<plist><dict/></plist>\n"},
        {.path = name + "/Contents/MacOS/KALDERIS", .content = "#!/bin/sh\n", .mode = 0755},
        {.path = name + "/Contents/Resources/printer.png", .content = "png"},
    };
}

Tree snapshot(const fs::path& root) {
    Tree tree;
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(root, missing))) {
        return tree;
    }
    // The iterator does not descend through links to folders, so Versions/Current is one entry and
    // not a second copy of A.
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = item.path().lexically_relative(root).string();
        if (item.path().filename() == kTargetLockName || item.path().filename() == kReceiptName) {
            continue;
        }
        const fs::file_type type = item.symlink_status().type();
        const std::string mode = octal(modeOf(item.path()));
        if (type == fs::file_type::symlink) {
            tree[name] = "link -> " + fs::read_symlink(item.path()).string();
        } else if (type == fs::file_type::directory) {
            tree[name] = "folder " + mode;
        } else if (type == fs::file_type::regular) {
            const std::string content = readFile(item.path());
            // std::hash values can be compared only within one run of the program, so compare
            // trees with each other and not with stored text. The script of version "2" reads
            // "file 755, 17 bytes, hash" and its number.
            tree[name] = "file " + mode + ", " + std::to_string(content.size()) + " bytes, hash " +
                         std::to_string(std::hash<std::string>{}(content));
        } else {
            tree[name] = "other " + mode;
        }
    }
    return tree;
}

mode_t modeOf(const fs::path& file) {
    struct stat status {};
    require(lstat(file.c_str(), &status) == 0, "lstat " + file.string());
    return status.st_mode & 07777;
}

} // namespace kalderis::pkgtest
