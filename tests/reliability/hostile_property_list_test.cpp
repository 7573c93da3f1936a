// Property lists that the system's libplist cannot survive on its own, written as a bundle's
// Info.plist and as the preferences store: the program neither crashes nor hangs, reads them as
// no information, and the next save writes a valid store. Files of ordinary shape stay readable.
#include "core/identity.h"
#include "core/self_check.h"
#include "platform/bundle.h"
#include "platform/linux/preferences_file.h"
#include "platform/linux/property_list.h"
#include "platform/platform.h"
#include "support/bundle_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kalderis::test {
namespace {

namespace fs = std::filesystem;

// The parts, one after the other.
std::string joined(std::initializer_list<std::string_view> parts) {
    // Each part passes through a string_view, so a plain literal ends at its first NUL, while a
    // std::string keeps its NULs. Parts with zero bytes must therefore arrive as std::string.
    std::string bytes;
    for (std::string_view part : parts)
        bytes += part;
    return bytes;
}

// Emits the highest byte first by shifting down in steps of eight: 1001 at width 2 gives 03 e9,
// and 2 at width 4 gives 00 00 00 02. A value too large for the width silently loses its upper
// bytes.
std::string bigEndian(std::uint64_t value, int width) {
    std::string bytes;
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        bytes += static_cast<char>(value >> shift & 0xff);
    return bytes;
}

// The width of four must agree with the second \x04 in the trailer that binaryList writes, or a
// reader would split the references in the wrong places.
std::string reference(std::uint64_t index) {
    return bigEndian(index, 4);
}

// A binary property list of `objects`, given as their encoded bytes; object 0 is the top one.
// Offsets and references are four bytes wide.
std::string binaryList(const std::vector<std::string>& objects) {
    std::string list = "bplist00";
    std::string table;
    for (const std::string& object : objects) {
        // The offset is taken before the object is appended, so it marks the object's first byte.
        // Object 0 starts at 8, right after the header; if it is the nine-byte dictionaryOfOne,
        // object 1 starts at 17.
        table += bigEndian(list.size(), 4);
        list += object;
    }
    const std::uint64_t tableOffset = list.size();
    // The trailer is 32 bytes: six zeros, the offset width, the reference width, then the object
    // count, the top object's index and the table's offset, eight bytes each. The zeros come from
    // a std::string because a literal would shrink to an empty view.
    return joined({list, table, std::string(6, '\0'), "\x04\x04", bigEndian(objects.size(), 8),
                   bigEndian(0, 8), bigEndian(tableOffset, 8)});
}

// A dictionary whose one key is object 1 and whose value is object 2.
std::string dictionaryOfOne() {
    // The high half of 0xd1 marks a dictionary and the low half its one entry; the key references
    // come before the value references.
    return joined({"\xd1", reference(1), reference(2)});
}

// {"k": [[[...]]]}, `levels` arrays deep, each array holding the next one `copies` times.
std::string nestedBinary(int levels, int copies) {
    // Every array refers to the object that is pushed right after it. With two levels and one
    // copy, object 2 holds 3, object 3 holds 4, and object 4 is the empty dictionary. With 60
    // levels and two copies, just 63 objects expand to 2^60 copies of the last one.
    std::vector<std::string> objects = {dictionaryOfOne(), "\x51k"};
    for (int level = 0; level < levels; ++level) {
        // The low four bits carry the element count, so `copies` must stay below 15; the value 15
        // means that a separate length follows.
        std::string array(1, static_cast<char>(0xa0 | copies));
        for (int copy = 0; copy < copies; ++copy)
            array += reference(objects.size() + 1);
        objects.push_back(array);
    }
    // Without this last object the innermost array would refer past the end of the table.
    objects.push_back("\xd0");
    return binaryList(objects);
}

// Every array is closed again, so the text is well formed and its depth is the only unusual thing
// about it.
std::string nestedXml(int levels) {
    std::string xml = "<plist version=\"1.0\"><dict><key>k</key>";
    for (int level = 0; level < levels; ++level)
        xml += "<array>";
    for (int level = 0; level < levels; ++level)
        xml += "</array>";
    xml += "</dict></plist>";
    return xml;
}

// A dictionary of `count` keys, each holding true.
std::string manyKeysXml(int count) {
    std::string xml = "<plist version=\"1.0\"><dict>";
    for (int key = 0; key < count; ++key)
        xml += "<key>k" + std::to_string(key) + "</key><true/>";
    return xml + "</dict></plist>";
}

// {"k": "&&&…"}, written with `count` entities.
std::string entitiesXml(int count) {
    std::string xml = "<plist version=\"1.0\"><dict><key>k</key><string>";
    for (int entity = 0; entity < count; ++entity)
        xml += "&amp;";
    return xml + "</string></dict></plist>";
}

// {"k": text} in the binary format, the text ASCII.
std::string binaryWithText(const std::string& text) {
    // A length up to 14 fits into the marker's low half. From 15 on, 0x5f says that an integer
    // follows and 0x11 that it is two bytes wide, so 1001 characters start with 5f 11 03 e9. Texts
    // must stay below 65536 bytes.
    const std::string marker = text.size() < 15
                                   ? std::string(1, static_cast<char>(0x50 | text.size()))
                                   : "\x5f\x11" + bigEndian(text.size(), 2);
    return binaryList({dictionaryOfOne(), "\x51k", marker + text});
}

// {key: "value"} with the key as given, ASCII or UTF-16 big-endian.
std::string binaryWithKey(const std::string& key, bool utf16) {
    // The length counts characters, not bytes, so UTF-16 halves the size: the four bytes of
    // "\0a\0\0" give 0x62, the three of "a\0b" give 0x53. Keys must stay below 15 characters, as
    // no longer form is written here.
    const char marker = static_cast<char>((utf16 ? 0x60 : 0x50) | (key.size() >> (utf16 ? 1 : 0)));
    return binaryList(
        {dictionaryOfOne(), joined({std::string_view(&marker, 1), key}), "\x55value"});
}

struct HostileCase {
    std::string name;
    std::string bytes;
    // What the program reads: nothing, or the dictionary.
    std::optional<InfoDictionary> expected;
};

// Rows come in pairs around a limit where they can: 1000 entities are read and 1001 are not, 50
// levels are read and 1000 are not. Nested arrays that are accepted appear as OtherValue, so the
// key survives without its contents. The s suffix keeps the NUL bytes inside the literals.
std::vector<HostileCase> hostileCases() {
    using namespace std::string_literals;
    return {
        {"XML nested 200000 levels deep", nestedXml(200000), std::nullopt},
        {"binary nested 200000 levels deep", nestedBinary(200000, 1), std::nullopt},
        {"binary references that expand to 2^60 copies", nestedBinary(60, 2), std::nullopt},
        {"binary references that form a cycle",
         binaryList({dictionaryOfOne(), "\x51k", joined({"\xa1", reference(2)})}), std::nullopt},
        {"a binary key holding a NUL byte", binaryWithKey("a\0b"s, false), std::nullopt},
        {"a binary UTF-16 key holding a NUL character", binaryWithKey("\0a\0\0"s, true),
         std::nullopt},
        {"an XML string holding a NUL byte",
         "<plist version=\"1.0\"><dict><key>KALDERISModel</key><string>R460\0T580</string>"
         "</dict></plist>"s,
         InfoDictionary{{"KALDERISModel", std::string("R460")}}},
        {"XML nested 1000 levels deep", nestedXml(1000), std::nullopt},
        {"binary nested 1000 levels deep", nestedBinary(1000, 1), std::nullopt},
        {"an XML dictionary of 5000 keys", manyKeysXml(5000), std::nullopt},
        {"an XML string of 1001 entities", entitiesXml(1001), std::nullopt},
        {"an XML string of 1000 entities", entitiesXml(1000),
         InfoDictionary{{"k", std::string(1000, '&')}}},
        {"an XML string of 1001 \">\", which XML writes as entities",
         "<plist version=\"1.0\"><dict><key>k</key><string>" + std::string(1001, '>') +
             "</string></dict></plist>",
         std::nullopt},
        {"XML CDATA of 1001 \"<\"",
         "<plist version=\"1.0\"><dict><key>k</key><string><![CDATA[" + std::string(1001, '<') +
             "]]></string></dict></plist>",
         std::nullopt},
        {"a binary string of 1001 \"&\"", binaryWithText(std::string(1001, '&')), std::nullopt},
        {"a binary string of 1000 \"<\"", binaryWithText(std::string(1000, '<')),
         InfoDictionary{{"k", std::string(1000, '<')}}},
        {"XML nested 50 levels deep", nestedXml(50), InfoDictionary{{"k", OtherValue{}}}},
        {"binary nested 50 levels deep", nestedBinary(50, 1), InfoDictionary{{"k", OtherValue{}}}},
        {"binary references that expand to 2^10 copies", nestedBinary(10, 2),
         InfoDictionary{{"k", OtherValue{}}}},
    };
}

TEST(HostilePropertyLists, ReadAsNoInformationOrAsWhatTheyHold) {
    for (const HostileCase& row : hostileCases()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parsePropertyList(row.bytes), row.expected);
        // Adding an integer to unreadable bytes must start from an empty dictionary, while
        // readable bytes keep their entries. The row of 1000 entities thus ends with both "k" and
        // "other", the nested rows with "other" alone.
        InfoDictionary written = row.expected.value_or(InfoDictionary{});
        written["other"] = std::int64_t{1};
        EXPECT_EQ(parsePropertyList(withInteger(row.bytes, "other", 1)), written);
    }
}

// The readable rows fail here too, since none of them yields an identifier. The bundle must still
// open, so that the check can report the failure in its own line.
TEST(HostilePropertyLists, AsInfoPlistTheSelfCheckFailsAtTheIdentifier) {
    for (const HostileCase& row : hostileCases()) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        BundleSpec spec;
        spec.rawInfo = row.bytes;
        writeBundle(folder / "Tool.app", spec);

        const std::optional<Bundle> bundle = Bundle::open(folder / "Tool.app");
        ASSERT_TRUE(bundle.has_value());
        EXPECT_EQ(bundle->identifier(), std::nullopt);
        const SelfCheckResult result =
            selfCheck(readIdentity(bundle, platform::unicodeLowerCased), bundle);
        EXPECT_FALSE(result.passed);
        EXPECT_NE(result.line.find("test 2"), std::string::npos) << result.line;
    }
}

TEST(HostilePropertyLists, AsTheStoreTheChoiceReadsAsNothingAndTheNextSaveWritesAValidStore) {
    for (const HostileCase& row : hostileCases()) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        const fs::path store = folder / "com.kalderis.r460.settings.plist";
        writeFile(store, row.bytes);
        PreferencesFile preferences(store);

        // No row holds this key, so even a store that can be read answers nothing before the save.
        EXPECT_EQ(preferences.objectForKey("connectionChoice"), std::nullopt);
        ASSERT_TRUE(preferences.setInteger(1, "connectionChoice"));

        // The file is parsed again from disk instead of asking `preferences`, so the comparison
        // covers the bytes that the save really wrote, including the entries kept from a readable
        // store.
        std::optional<InfoDictionary> written = parsePropertyList(readFile(store));
        ASSERT_TRUE(written.has_value());
        InfoDictionary expected = row.expected.value_or(InfoDictionary{});
        expected["connectionChoice"] = std::int64_t{1};
        EXPECT_EQ(*written, expected);
    }
}

} // namespace
} // namespace kalderis::test
