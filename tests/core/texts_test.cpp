/*
 * Holds the wording of the program to its rules: how values go into the places of a text, that the
 * Chinese and English texts match, and which language the locale settings choose. The tests share
 * no state and can run in any order. Most compare a result with a fixed string or walk a table;
 * the catalogue is walked entry by entry, with two helpers that scan a text for its places and for
 * Chinese characters.
 */
#include "texts/language.h"
#include "texts/texts.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace kalderis::test {
namespace {

// Both values are handed over for every row, so the rows also show that a value no place asks for
// is ignored: "版本 {version}" leaves the product out.
TEST(Texts, FillPutsEachValueInItsPlaceAndNothingElse) {
    struct Row {
        std::string_view pattern;
        std::string expected;
    };
    const Row rows[] = {
        {"卸载 {product}？", "卸载 KALDERIS R460？"},
        {"{product}{product}", "KALDERIS R460KALDERIS R460"},
        {"版本 {version}", "版本 1.0.0"},
        // A place without a value shows, rather than vanishes; an unclosed brace is text.
        {"{missing} {product", "{missing} {product"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        EXPECT_EQ(texts::fill(row.pattern, {{"product", "KALDERIS R460"}, {"version", "1.0.0"}}),
                  row.expected);
    }
}

// The order of the two values gives this its force: a fill that replaced one name after another in
// the whole text would put the folder in first and then turn its "{product}" into KALDERIS R460.
TEST(Texts, AValueIsNeverReadAsAPlace) {
    // A folder name from outside may hold braces: it is put in as it is.
    EXPECT_EQ(texts::fill("安装位置：{location}",
                          {{"location", "/tmp/{product}"}, {"product", "KALDERIS R460"}}),
              "安装位置：/tmp/{product}");
}

// The names of the places of a text: "{product}", "{path}".
std::multiset<std::string> placesOf(std::string_view text) {
    // A multiset, since a translation may order its places differently, but a place used twice in
    // one language must be used twice in the other.
    std::multiset<std::string> places;
    // The regex iterator keeps pointing into this string, so it has to outlive the loop.
    const std::string copy(text);
    const std::regex place(R"(\{[a-z]+\})");
    for (auto found = std::sregex_iterator(copy.begin(), copy.end(), place);
         found != std::sregex_iterator(); ++found)
        places.insert(found->str());
    return places;
}

// Whether the UTF-8 text holds a Chinese character or full-width punctuation.
bool hasCjk(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Where char is signed, the byte E3 would be negative and fall below every limit here.
        // Continuation bytes run from 80 to BF and so are never taken for a lead byte. Curly
        // quotation marks and the ellipsis start with E2, which keeps them allowed in English
        // texts.
        const auto lead = static_cast<unsigned char>(text[at]);
        // U+3000 to U+9FFF and U+FF00 to U+FFEF start with E3 to E9, or EF BC to EF BF.
        if ((lead >= 0xE3 && lead <= 0xE9) || (lead == 0xEF && at + 1 < text.size() &&
                                               static_cast<unsigned char>(text[at + 1]) >= 0xBC))
            return true;
    }
    return false;
}

TEST(Texts, EveryTextIsWrittenInBothLanguagesWithTheSamePlaces) {
    // Names, and the words a person types or installs, are the same in every language.
    const std::regex names(R"(\{[a-z]+\}|KALDERIS|R460|T580|V690|macOS|USB|pkexec|polkit)");
    for (const texts::Entry& entry : texts::catalogue) {
        SCOPED_TRACE(std::string(entry.english));
        EXPECT_FALSE(entry.chinese.empty());
        EXPECT_FALSE(entry.english.empty());
        EXPECT_EQ(placesOf(entry.chinese), placesOf(entry.english));
        EXPECT_FALSE(hasCjk(entry.english));
        // Quotation marks and ellipses are typographic.
        EXPECT_EQ(entry.english.find('"'), std::string_view::npos);
        EXPECT_EQ(entry.english.find("..."), std::string_view::npos);
        // The command equals the English text, which was just found to hold no Chinese, so it
        // could not pass the last check below and leaves the loop here.
        if (entry.id == texts::TextId::administratorCommand) {
            EXPECT_EQ(entry.chinese, entry.english) << "a command is typed as it is";
            continue;
        }
        const std::string chinese = std::regex_replace(std::string(entry.chinese), names, "");
        EXPECT_FALSE(std::regex_search(chinese, std::regex("[A-Za-z]"))) << entry.chinese;
        EXPECT_TRUE(hasCjk(entry.chinese)) << entry.chinese;
    }
}

TEST(Texts, ALookupGivesTheTextOfItsLanguage) {
    EXPECT_EQ(texts::text(texts::TextId::cancel, texts::Language::chinese), "取消");
    EXPECT_EQ(texts::text(texts::TextId::cancel, texts::Language::english), "Cancel");
    EXPECT_EQ(texts::worded(texts::TextId::uninstallQuestion, texts::Language::english,
                            {{"product", "KALDERIS R460"}}),
              "Uninstall KALDERIS R460?");
}

TEST(Texts, AStatusLineWordsItsValuesThatAreTextsInItsOwnLanguage) {
    // The middle list is for plain values; the last one names a text by its id, so the same
    // message gives “网络连接” in Chinese and Network connection in English.
    const texts::Message line{
        texts::MessageId::choiceNotStored, {}, {{"connection", texts::TextId::connectionNetwork}}};
    EXPECT_EQ(texts::message(line, texts::Language::chinese),
              "无法把连接选择“网络连接”保存为设置偏好。");
    EXPECT_EQ(texts::message(line, texts::Language::english),
              "The connection choice was not saved: Network connection.");
    EXPECT_EQ(texts::message({}, texts::Language::english), "");
}

TEST(Language, ChosenAsGettextChoosesACatalogue) {
    using texts::Language;
    struct Row {
        const char* name;
        texts::LocaleSettings settings;
        Language expected;
    };
    const std::optional<std::string> unset;
    // The four settings are LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order. The first
    // non-empty one of the last three is the locale; LANGUAGE is read only when there is a locale
    // other than C or POSIX. With "fr:de:en" and LANG de_DE.UTF-8, fr and de are passed over and
    // en gives English. Where nothing names a known language, the answer is Chinese.
    const Row rows[] = {
        {"nothing set: the C locale", {}, Language::chinese},
        {"LANG English", {unset, unset, unset, "en_US.UTF-8"}, Language::english},
        {"LANG English alone", {unset, unset, unset, "en"}, Language::english},
        {"LANG Chinese", {unset, unset, unset, "zh_CN.UTF-8"}, Language::chinese},
        {"LANG traditional Chinese", {unset, unset, unset, "zh_TW.UTF-8"}, Language::chinese},
        {"LANG with a modifier", {unset, unset, unset, "en_IE.UTF-8@euro"}, Language::english},
        {"LANG another language", {unset, unset, unset, "de_DE.UTF-8"}, Language::chinese},
        {"LANG C", {unset, unset, unset, "C"}, Language::chinese},
        {"LANG C.UTF-8", {unset, unset, unset, "C.UTF-8"}, Language::chinese},
        {"LANG POSIX", {unset, unset, unset, "POSIX"}, Language::chinese},
        {"LC_MESSAGES before LANG",
         {unset, unset, "en_GB.UTF-8", "zh_CN.UTF-8"},
         Language::english},
        {"LC_ALL before LC_MESSAGES",
         {unset, "zh_CN.UTF-8", "en_GB.UTF-8", unset},
         Language::chinese},
        {"an empty LC_ALL counts as unset", {unset, "", unset, "en_US.UTF-8"}, Language::english},
        {"the locale alone decides, even in another language",
         {unset, "fr_FR.UTF-8", unset, "en_US.UTF-8"},
         Language::chinese},
        {"LANGUAGE before the locale",
         {"en_US:zh_CN", unset, unset, "zh_CN.UTF-8"},
         Language::english},
        {"LANGUAGE, Chinese first",
         {"zh_CN:en_US", unset, unset, "en_US.UTF-8"},
         Language::chinese},
        {"LANGUAGE, unknown languages skipped",
         {"fr:de:en", unset, unset, "de_DE.UTF-8"},
         Language::english},
        {"LANGUAGE without a known language: the locale",
         {"fr:de", unset, unset, "en_US.UTF-8"},
         Language::english},
        {"LANGUAGE with empty entries", {"::en::", unset, unset, "de_DE.UTF-8"}, Language::english},
        {"LANGUAGE ignored in the C locale", {"en", unset, unset, "C"}, Language::chinese},
        {"LANGUAGE read in C.UTF-8", {"en", unset, unset, "C.UTF-8"}, Language::english},
        {"LANGUAGE ignored in POSIX", {"en", "POSIX", unset, "en_US.UTF-8"}, Language::chinese},
        {"LANGUAGE ignored without a locale", {"en", unset, unset, unset}, Language::chinese},
        {"a language that only starts like English",
         {unset, unset, unset, "eng"},
         Language::chinese},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(texts::chooseLanguage(row.settings), row.expected);
    }
}

} // namespace
} // namespace kalderis::test
