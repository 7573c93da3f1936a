/*
 * Converts property lists to dictionaries of typed values and back through libplist. Reading and
 * editing both begin with parseDictionary, which accepts a tree only when its root is a
 * dictionary; written lists leave through toXml, so a binary list becomes XML once edited. An edit
 * changes the parsed tree directly: going through typed values would lose arrays, dates and data,
 * which toValue reduces to a bare OtherValue.
 */
#include "platform/property_list.h"

#include <plist/plist.h>

#include <climits>
#include <memory>

namespace kalderis {
namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

InfoValue toValue(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        std::string value = text ? text : "";
        // libplist hands out a copy made with malloc, freed once `value` has its own.
        free(text);
        return value;
    }
    case PLIST_UINT: {
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        // Negative integers are stored in two's complement.
        return static_cast<std::int64_t>(number);
    }
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return flag != 0;
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return number;
    }
    default:
        return OtherValue{};
    }
}

plist_t toNode(const InfoValue& value) {
    if (auto text = std::get_if<std::string>(&value))
        return plist_new_string(text->c_str());
    if (auto number = std::get_if<std::int64_t>(&value))
        return plist_new_uint(static_cast<uint64_t>(*number));
    if (auto flag = std::get_if<bool>(&value))
        return plist_new_bool(*flag);
    if (auto real = std::get_if<double>(&value))
        return plist_new_real(*real);
    // Any other kind, such as OtherValue, has no node, and writePropertyList leaves its entry out.
    return nullptr;
}

PlistNode parseDictionary(std::string_view bytes) {
    // libplist takes a 32-bit length: the casts below would cut a larger size short.
    if (bytes.empty() || bytes.size() > UINT32_MAX)
        return nullptr;
    plist_t raw = nullptr;
    if (plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size())))
        plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    else
        plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    // Owned before the type check, so a root of another kind is freed on return.
    PlistNode root(raw);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return nullptr;
    return root;
}

std::string toXml(plist_t root) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    std::string bytes(xml ? xml : "", xml ? length : 0);
    plist_to_xml_free(xml);
    return bytes;
}

} // namespace

std::optional<InfoDictionary> parsePropertyList(std::string_view bytes) {
    PlistNode root = parseDictionary(bytes);
    if (!root)
        return std::nullopt;

    InfoDictionary dictionary;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(root.get(), &iterator);
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(root.get(), iterator, &key, &item);
        // A null key marks the end. Otherwise the key is a copy for this loop to free, while the
        // item still belongs to the tree.
        if (!key)
            break;
        if (item)
            dictionary.insert_or_assign(key, toValue(item));
        free(key);
    }
    free(iterator);
    return dictionary;
}

std::string writePropertyList(const InfoDictionary& dictionary) {
    PlistNode root(plist_new_dict());
    for (const auto& [key, value] : dictionary) {
        if (plist_t node = toNode(value))
            plist_dict_set_item(root.get(), key.c_str(), node);
    }
    return toXml(root.get());
}

std::string withInteger(std::string_view existing, const std::string& key, std::int64_t value) {
    PlistNode root = parseDictionary(existing);
    if (!root)
        root.reset(plist_new_dict());
    // Replaces an old value of whatever type. A `value` of -1 goes in as 18446744073709551615,
    // which toValue's cast turns back into -1.
    plist_dict_set_item(root.get(), key.c_str(), plist_new_uint(static_cast<uint64_t>(value)));
    return toXml(root.get());
}

} // namespace kalderis
