#include "platform/linux/property_list.h"

#include <plist/plist.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace kalderis {
namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

InfoValue toValue(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        // Not plist_get_string_val: libplist 2.2 aborts on a string holding a NUL byte, which an
        // XML or binary file can carry. Read up to the NUL, all that an XML store keeps of it.
        const char* text = plist_get_string_ptr(node, nullptr);
        return text ? std::string(text) : std::string();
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

// libplist 2.2 recurses once per level of nesting, so a deeply nested file overflows the stack; it
// copies a binary object once for every reference to it, so a few hundred bytes can expand into
// gigabytes of nodes or of text (the text counts against the size limit); it aborts on a
// dictionary key holding a NUL byte; it walks a dictionary from its first entry for every entry
// read, and its XML reader moves the rest of a text for every entity in it, both in time that
// grows with the square of their count. Files beyond these limits are refused before libplist
// sees them; real bundle information and preferences stay far below. Nodes, nesting and entities
// are counted as in the XML that a save writes; its size may grow, and a save checks it.
constexpr std::uint64_t maximumDepth = 100;
constexpr std::uint64_t maximumNodes = 5000;
constexpr std::size_t maximumEntities = 1000;

// Parts of an XML file without tags. libplist looks for the end from `lookFrom` on, so "<!-->"
// opens a comment without closing it.
struct SkippedPart {
    std::string_view start;
    std::size_t lookFrom;
    std::string_view end;
};
constexpr SkippedPart skippedParts[] = {
    {"<!--", 4, "-->"}, {"<![CDATA[", 9, "]]>"}, {"<?", 1, "?>"}};

// The characters "<" and ">" in `text`.
std::uint64_t angleBrackets(std::string_view text) {
    return static_cast<std::uint64_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return c == '<' || c == '>'; }));
}

// Whether arrays and dictionaries nest no deeper than maximumDepth and the file holds no more than
// maximumNodes elements and maximumEntities entities, also once written again as XML (which writes
// "&", "<" and ">" in texts as entities), with tags read the way libplist reads them: a name runs
// up to a blank, '<' or '>', "<name/>" is empty, and comments, CDATA, processing instructions and
// the DOCTYPE hold no tags. Anything libplist would stop at is refused.
bool xmlWithinLimits(std::string_view bytes) {
    // Every "&" is an entity, also in CDATA; a ">" in a text and a "<" or ">" in CDATA become one.
    std::uint64_t entities =
        static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '&'));
    std::uint64_t depth = 0;
    std::uint64_t nodes = 0;
    std::size_t at = 0;
    std::size_t textFrom = 0;
    // Moves past `end`; false when it never comes.
    auto skipPast = [&](std::string_view end) {
        at = bytes.find(end, at);
        if (at == std::string_view::npos)
            return false;
        at += end.size();
        return true;
    };
    while ((at = bytes.find('<', at)) != std::string_view::npos) {
        entities += angleBrackets(bytes.substr(textFrom, at - textFrom));
        if (entities > maximumEntities)
            return false;
        const std::string_view rest = bytes.substr(at);
        const auto skipped =
            std::find_if(std::begin(skippedParts), std::end(skippedParts),
                         [&](const SkippedPart& part) { return rest.starts_with(part.start); });
        if (skipped != std::end(skippedParts)) {
            at += skipped->lookFrom;
            const std::size_t contents = at;
            if (!skipPast(skipped->end))
                return false;
            if (skipped->start == "<![CDATA[")
                entities +=
                    angleBrackets(bytes.substr(contents, at - skipped->end.size() - contents));
            textFrom = at;
            continue;
        }
        if (rest.starts_with("<!DOCTYPE")) {
            const std::size_t stop = bytes.find_first_of("[>", at);
            if (stop == std::string_view::npos)
                return false;
            at = stop;
            if (!skipPast(bytes[stop] == '[' ? "]>" : ">"))
                return false;
            textFrom = at;
            continue;
        }
        if (rest.starts_with("<!"))
            return false;
        const std::size_t nameEnd = bytes.find_first_of(" \t\r\n<>", at + 1);
        const std::size_t close = bytes.find_first_of("<>", at + 1);
        if (nameEnd == std::string_view::npos || close == std::string_view::npos ||
            bytes[close] != '>')
            return false;
        std::string_view name = bytes.substr(at + 1, nameEnd - at - 1);
        const bool empty = bytes[close - 1] == '/';
        if (empty && name.ends_with('/'))
            name.remove_suffix(1);
        if ((name == "array" || name == "dict") && !empty && ++depth > maximumDepth)
            return false;
        // The plist element wraps the tree; it is no node of it.
        if (!name.starts_with('/') && name != "plist" && ++nodes > maximumNodes)
            return false;
        if ((name == "/array" || name == "/dict") && depth > 0)
            --depth;
        at = close + 1;
        textFrom = at;
    }
    return entities <= maximumEntities;
}

// The object graph of a binary property list, walked the way libplist expands it (every reference
// a copy) without building anything. Anything malformed fails the walk.
class BinaryWalk {
  public:
    explicit BinaryWalk(std::string_view bytes) : bytes_(bytes) {}

    bool withinLimits() {
        constexpr std::uint64_t trailerSize = 32;
        if (bytes_.size() < 8 + trailerSize)
            return false;
        const std::uint64_t trailer = bytes_.size() - trailerSize;
        offsetSize_ = number(trailer + 6, 1).value_or(0);
        referenceSize_ = number(trailer + 7, 1).value_or(0);
        const std::uint64_t objects = number(trailer + 8, 8).value_or(0);
        const std::uint64_t top = number(trailer + 16, 8).value_or(0);
        tableOffset_ = number(trailer + 24, 8).value_or(0);
        if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8 ||
            objects == 0 || top >= objects || tableOffset_ < 8 || tableOffset_ > trailer ||
            objects > (trailer - tableOffset_) / offsetSize_)
            return false;
        objects_.assign(objects, Walked{});
        return walk(top, 1).has_value();
    }

  private:
    struct Walked {
        bool started = false;
        bool finished = false;
        std::uint64_t nodes = 0;
        std::uint64_t height = 0;
        // The bytes of text and data that libplist copies for the object, references expanded,
        // and the entities XML writes for it.
        std::uint64_t bytes = 0;
        std::uint64_t escapes = 0;
    };
    struct Text {
        std::uint64_t bytes = 0;
        std::uint64_t escapes = 0;
    };

    // A big-endian number of `width` bytes at `offset`; nothing when it runs past the end.
    std::optional<std::uint64_t> number(std::uint64_t offset, std::uint64_t width) const {
        if (offset > bytes_.size() || width > bytes_.size() - offset)
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < width; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes_[offset + i]);
        return value;
    }

    std::optional<std::uint64_t> objectOffset(std::uint64_t index) const {
        auto offset = number(tableOffset_ + index * offsetSize_, offsetSize_);
        if (!offset || *offset < 8 || *offset >= tableOffset_)
            return std::nullopt;
        return offset;
    }

    // The length of the object at `offset` and where its contents begin.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> lengthAt(std::uint64_t offset) const {
        const std::uint64_t nibble = number(offset, 1).value_or(0) & 0x0f;
        if (nibble != 0x0f)
            return std::pair{nibble, offset + 1};
        auto marker = number(offset + 1, 1);
        if (!marker || (*marker & 0xf0) != 0x10 || (*marker & 0x0f) > 3)
            return std::nullopt;
        const std::uint64_t width = std::uint64_t{1} << (*marker & 0x0f);
        auto length = number(offset + 2, width);
        if (!length)
            return std::nullopt;
        return std::pair{*length, offset + 2 + width};
    }

    // The text of a string object, ASCII or UTF-16, at `offset`: its bytes and the characters that
    // XML writes as entities; nothing for another object, one running past the objects, or a key
    // holding a NUL character.
    std::optional<Text> textAt(std::uint64_t offset, bool key) const {
        auto length = lengthAt(offset);
        if (!length)
            return std::nullopt;
        const std::uint64_t type = number(offset, 1).value_or(0) & 0xf0;
        const std::uint64_t unit = type == 0x50 ? 1 : type == 0x60 ? 2 : 0;
        const auto [characters, start] = *length;
        if (unit == 0 || start > tableOffset_ || characters > (tableOffset_ - start) / unit)
            return std::nullopt;
        Text text{characters * unit, 0};
        for (std::uint64_t i = 0; i < characters; ++i) {
            const std::uint64_t character = number(start + i * unit, unit).value_or(0);
            if (key && character == 0)
                return std::nullopt;
            if (character == '&' || character == '<' || character == '>')
                ++text.escapes;
        }
        return text;
    }

    // The nodes and the height of the object reached at `depth`; nothing for a cycle, a broken
    // reference or a limit passed.
    std::optional<Walked> walk(std::uint64_t index, std::uint64_t depth) {
        if (depth > maximumDepth || index >= objects_.size())
            return std::nullopt;
        Walked& state = objects_[index];
        if (state.finished) {
            if (depth + state.height - 1 > maximumDepth)
                return std::nullopt;
            return state;
        }
        // An object met again before its walk ended contains itself.
        if (state.started)
            return std::nullopt;
        state.started = true;
        auto offset = objectOffset(index);
        if (!offset)
            return std::nullopt;
        Walked result{true, true, 1, 1, 0, 0};
        const std::uint64_t type = number(*offset, 1).value_or(0) & 0xf0;
        if (type == 0x40) {
            auto length = lengthAt(*offset);
            if (!length)
                return std::nullopt;
            result.bytes = length->first;
        } else if (type == 0x50 || type == 0x60) {
            auto text = textAt(*offset, false);
            if (!text)
                return std::nullopt;
            result.bytes = text->bytes;
            result.escapes = text->escapes;
        } else if (type == 0xa0 || type == 0xc0 || type == 0xd0) {
            auto length = lengthAt(*offset);
            if (!length)
                return std::nullopt;
            const auto [elements, start] = *length;
            const std::uint64_t perElement = type == 0xd0 ? 2 : 1;
            if (start > tableOffset_ ||
                elements > (tableOffset_ - start) / referenceSize_ / perElement)
                return std::nullopt;
            const std::uint64_t values = start + (perElement - 1) * elements * referenceSize_;
            for (std::uint64_t i = 0; i < elements; ++i) {
                if (type == 0xd0) {
                    auto key = number(start + i * referenceSize_, referenceSize_);
                    auto keyOffset =
                        key && *key < objects_.size() ? objectOffset(*key) : std::nullopt;
                    auto text = keyOffset ? textAt(*keyOffset, true) : std::nullopt;
                    if (!text)
                        return std::nullopt;
                    ++result.nodes;
                    result.bytes += text->bytes;
                    result.escapes += text->escapes;
                }
                auto child = number(values + i * referenceSize_, referenceSize_);
                auto walked = child ? walk(*child, depth + 1) : std::nullopt;
                if (!walked)
                    return std::nullopt;
                result.nodes += walked->nodes;
                result.height = std::max(result.height, walked->height + 1);
                result.bytes += walked->bytes;
                result.escapes += walked->escapes;
                if (result.nodes > maximumNodes)
                    return std::nullopt;
            }
        }
        if (result.bytes > maximumPropertyListSize || result.escapes > maximumEntities)
            return std::nullopt;
        state = result;
        return result;
    }

    std::string_view bytes_;
    std::uint64_t offsetSize_ = 0;
    std::uint64_t referenceSize_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::vector<Walked> objects_;
};

PlistNode parseDictionary(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > maximumPropertyListSize)
        return nullptr;
    plist_t raw = nullptr;
    if (plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        if (!BinaryWalk(bytes).withinLimits())
            return nullptr;
        plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    } else {
        if (!xmlWithinLimits(bytes))
            return nullptr;
        plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    }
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
        if (!key)
            break;
        if (item)
            dictionary.insert_or_assign(key, toValue(item));
        free(key);
    }
    free(iterator);
    return dictionary;
}

std::string withInteger(std::string_view existing, const std::string& key, std::int64_t value) {
    PlistNode root = parseDictionary(existing);
    if (!root)
        root.reset(plist_new_dict());
    // A binary file may hold the key more than once and a reader takes the last one: every copy
    // goes, or an older value would still win after this write.
    while (plist_dict_get_item(root.get(), key.c_str()))
        plist_dict_remove_item(root.get(), key.c_str());
    plist_dict_set_item(root.get(), key.c_str(), plist_new_uint(static_cast<uint64_t>(value)));
    return toXml(root.get());
}

} // namespace kalderis
