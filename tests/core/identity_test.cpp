// The identity's rules of its own, with mappings written here in place of the platform's.
#include "core/identity.h"

#include <gtest/gtest.h>

namespace kalderis {
namespace {

// A mapping that must not be asked: ASCII is lowered without one.
std::optional<std::string> neverAsked(const std::string& text) {
    ADD_FAILURE() << "the mapping was asked for \"" << text << "\"";
    return std::nullopt;
}
// A mapping whose answer shows that it was taken as it is.
std::optional<std::string> marked(const std::string& text) {
    return "mapped " + text;
}
// A platform without a mapping, or a text that is not UTF-8.
std::optional<std::string> none(const std::string&) {
    return std::nullopt;
}

TEST(LowerCased, AsciiIsLoweredWithoutAskingTheMappingAndAnythingElseIsTheMappings) {
    EXPECT_EQ(lowerCased("R460", neverAsked), "r460");
    EXPECT_EQ(lowerCased("", neverAsked), "");
    EXPECT_EQ(lowerCased("ǅ-Model", marked), "mapped ǅ-Model");
}

TEST(LowerCased, WithoutAnAnswerOnlyTheAsciiLettersAreLowered) {
    const std::string bytes = "A\xff\xfe"
                              "B-Ä";
    const std::string lowered = "a\xff\xfe"
                                "b-Ä";
    EXPECT_EQ(lowerCased(bytes, none), lowered);
    EXPECT_EQ(lowerCased(bytes, nullptr), lowered);
}

// The identifiers and the suite name are spelt as start-up lowered the model, whatever it is.
TEST(Identity, IdentifiersAndTheSuiteNameUseTheModelAsStartUpLoweredIt) {
    const Identity identity = identityOf("ÄB", true, marked);
    EXPECT_EQ(identity.model, "ÄB");
    EXPECT_EQ(identity.product, "KALDERIS ÄB");
    EXPECT_TRUE(identity.installerMode);
    EXPECT_EQ(identity.lowerModel, "mapped ÄB");
    EXPECT_EQ(bundleIdentifier(identity, true), "com.kalderis.mapped ÄB.setup");
    EXPECT_EQ(bundleIdentifier(identity, false), "com.kalderis.mapped ÄB.center");
    EXPECT_EQ(preferencesSuiteName(identity), "com.kalderis.mapped ÄB.settings");
}

TEST(Identity, AProgramWithoutABundleIsTheDefaultModelsDeviceSettingsTool) {
    EXPECT_EQ(readIdentity(std::nullopt, neverAsked),
              (Identity{"R460", "KALDERIS R460", false, "r460"}));
}

} // namespace
} // namespace kalderis
