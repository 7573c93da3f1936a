// Arbitrary bytes as the preferences store, then a read and a write through PreferencesFile, and
// the property-list functions underneath called directly. Whatever the store held, a read never
// fails loudly, and a write leaves a valid store with the new value and every other key kept, an
// unreadable store kept aside.
#include "fuzz_support.h"
#include "platform/linux/preferences_file.h"
#include "platform/linux/property_list.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace {

using namespace kalderis;
using fuzz::check;
namespace fs = std::filesystem;

// Reals by their bits, except that XML writes every NaN as "nan", without sign or payload.
bool sameReal(double left, double right) {
    if (std::isnan(left) || std::isnan(right))
        return std::isnan(left) && std::isnan(right);
    return std::memcmp(&left, &right, sizeof(double)) == 0;
}

bool sameValue(const InfoValue& left, const InfoValue& right) {
    const double* leftReal = std::get_if<double>(&left);
    const double* rightReal = std::get_if<double>(&right);
    if (leftReal && rightReal)
        return sameReal(*leftReal, *rightReal);
    return left == right;
}

// Whether `after` holds `key` = `value` and, when `before` was a dictionary, all of its other
// entries unchanged and nothing else.
bool keptAllBut(const std::optional<InfoDictionary>& before, const InfoDictionary& after,
                const std::string& key, std::int64_t value) {
    auto written = after.find(key);
    if (written == after.end() || written->second != InfoValue(value))
        return false;
    const std::size_t expectedSize =
        before ? before->size() + (before->contains(key) ? 0 : 1) : std::size_t{1};
    if (after.size() != expectedSize)
        return false;
    if (!before)
        return true;
    for (const auto& [name, old] : *before) {
        auto found = after.find(name);
        if (name != key && (found == after.end() || !sameValue(found->second, old)))
            return false;
    }
    return true;
}

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

PlistNode parseTree(std::string_view bytes) {
    plist_t root = nullptr;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (plist_is_binary(bytes.data(), length))
        plist_from_bin(bytes.data(), length, &root);
    else
        plist_from_xml(bytes.data(), length, &root);
    return PlistNode(root);
}

// Up to the first NUL, as the program reads strings.
std::string stringOf(plist_t node) {
    const char* text = plist_get_string_ptr(node, nullptr);
    return text ? std::string(text) : std::string();
}

// A dictionary's entries as a reader sees them: of a key given more than once, the last.
std::map<std::string, plist_t> entriesOf(plist_t dictionary) {
    std::map<std::string, plist_t> entries;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(dictionary, &iterator);
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(dictionary, iterator, &key, &item);
        if (!key)
            break;
        entries.insert_or_assign(key, item);
        std::free(key);
    }
    std::free(iterator);
    return entries;
}

bool sameTree(plist_t left, plist_t right);

bool sameEntries(const std::map<std::string, plist_t>& left,
                 const std::map<std::string, plist_t>& right) {
    return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                      [](const auto& one, const auto& other) {
                          return one.first == other.first && sameTree(one.second, other.second);
                      });
}

// Whether two nodes hold the same value all the way down, as a reader sees them: dictionaries by
// key, arrays in order, leaves by type and value.
// XML has no UID type: a binary UID is written as the dictionary {CF$UID: n}.
bool sameUid(plist_t uid, plist_t dictionary) {
    if (plist_get_node_type(uid) != PLIST_UID || plist_get_node_type(dictionary) != PLIST_DICT ||
        plist_dict_get_size(dictionary) != 1)
        return false;
    plist_t number = plist_dict_get_item(dictionary, "CF$UID");
    std::uint64_t value = 0;
    plist_get_uid_val(uid, &value);
    return number && plist_get_node_type(number) == PLIST_UINT &&
           plist_uint_val_compare(number, value) == 0;
}

bool sameTree(plist_t left, plist_t right) {
    const plist_type type = plist_get_node_type(left);
    if (type != plist_get_node_type(right))
        return sameUid(left, right);
    switch (type) {
    case PLIST_DICT:
        return sameEntries(entriesOf(left), entriesOf(right));
    case PLIST_ARRAY: {
        const std::uint32_t count = plist_array_get_size(left);
        if (count != plist_array_get_size(right))
            return false;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!sameTree(plist_array_get_item(left, i), plist_array_get_item(right, i)))
                return false;
        }
        return true;
    }
    case PLIST_STRING:
        return stringOf(left) == stringOf(right);
    case PLIST_DATA: {
        char* leftBytes = nullptr;
        char* rightBytes = nullptr;
        std::uint64_t leftSize = 0;
        std::uint64_t rightSize = 0;
        plist_get_data_val(left, &leftBytes, &leftSize);
        plist_get_data_val(right, &rightBytes, &rightSize);
        const bool same = std::string_view(leftBytes ? leftBytes : "", leftSize) ==
                          std::string_view(rightBytes ? rightBytes : "", rightSize);
        std::free(leftBytes);
        std::free(rightBytes);
        return same;
    }
    case PLIST_DATE:
        // XML keeps a date to the second and only within the years it can write: a date stays
        // a date, the program never reads one.
        return true;
    case PLIST_UINT: {
        // A 128-bit binary integer reads, and is written, as its low 64 bits.
        std::uint64_t leftNumber = 0, rightNumber = 0;
        plist_get_uint_val(left, &leftNumber);
        plist_get_uint_val(right, &rightNumber);
        return leftNumber == rightNumber;
    }
    case PLIST_REAL: {
        double leftNumber = 0, rightNumber = 0;
        plist_get_real_val(left, &leftNumber);
        plist_get_real_val(right, &rightNumber);
        return sameReal(leftNumber, rightNumber);
    }
    default:
        return plist_compare_node_value(left, right) != 0;
    }
}

// Whether every entry of `before` other than `key` is in `after` with the same value.
bool keptTrees(std::string_view before, std::string_view after, const std::string& key) {
    PlistNode old = parseTree(before);
    PlistNode fresh = parseTree(after);
    if (!old || !fresh)
        return false;
    auto oldEntries = entriesOf(old.get());
    auto freshEntries = entriesOf(fresh.get());
    oldEntries.erase(key);
    freshEntries.erase(key);
    return sameEntries(oldEntries, freshEntries);
}

// The store kept aside beside `store`, or nothing.
fs::path keptAside(const fs::path& store) {
    const std::string prefix = store.stem().string() + ".corrupt-";
    for (const auto& entry : fs::directory_iterator(store.parent_path())) {
        if (entry.path().filename().string().starts_with(prefix))
            return entry.path();
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path store =
        fuzz::scratchFolder() / "com.kalderis.r460.settings.plist";
    const std::string_view bytes = fuzz::bytesOf(data, size);
    fuzz::writeBytes(store, bytes);

    // The value written comes from the input too, so that every width and sign occurs.
    std::int64_t value = static_cast<std::int64_t>(size);
    if (size >= sizeof value)
        std::memcpy(&value, data + size - sizeof value, sizeof value);
    const std::string key = size % 2 == 0 ? "connectionChoice" : "k";

    const std::optional<InfoDictionary> before = parsePropertyList(bytes);
    PreferencesFile preferences(store);
    std::optional<InfoValue> read = preferences.objectForKey(key);
    auto found = before ? before->find(key) : InfoDictionary::const_iterator{};
    const bool stored = before && found != before->end();
    check(read.has_value() == stored && (!stored || sameValue(*read, found->second)),
          "a read answers the stored value, or nothing for an unreadable store");
    check(fuzz::readBytes(store) == bytes, "a read leaves the store untouched");

    const std::string replaced = withInteger(bytes, key, value);
    const std::optional<InfoDictionary> after = parsePropertyList(replaced);
    // Written as indented XML, a store can outgrow the size limit: a save then refuses it.
    if (replaced.size() > maximumPropertyListSize) {
        check(!preferences.setInteger(value, key) && fuzz::readBytes(store) == bytes,
              "a store that would outgrow what readers accept is not written");
        return 0;
    }
    check(after.has_value(), "withInteger answers a property list that reads back");
    check(keptAllBut(before, *after, key, value),
          "withInteger sets its key and keeps every other entry of a readable store");
    // Only a store the program read is parsed here: libplist alone fails on the ones it refuses.
    check(!before || keptTrees(bytes, replaced, key), "withInteger keeps nested entries whole");

    check(preferences.setInteger(value, key), "a write into a writable folder succeeds");
    // A store that no reader accepts is kept aside, byte for byte, before the save replaces it.
    const fs::path aside = keptAside(store);
    check(aside.empty() == (before.has_value() || bytes.empty()),
          "exactly an unreadable store is kept aside");
    check(aside.empty() || fuzz::readBytes(aside) == bytes, "the store kept aside is the old one");
    if (!aside.empty())
        fs::remove(aside);
    const std::optional<InfoDictionary> written = parsePropertyList(fuzz::readBytes(store));
    check(written.has_value() && keptAllBut(before, *written, key, value),
          "the written store holds the new value and every other entry");
    check(preferences.objectForKey(key) == InfoValue(value), "the new value reads back");
    return 0;
}
